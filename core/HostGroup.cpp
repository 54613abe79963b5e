#include "core/HostGroup.h"

#include <new>

namespace hw {

std::array<HostGroup*, kMaxGroups> hostGroups{};
std::array<uint32_t, 65536> RowToSlot{};
uint32_t RowCount = 0;

ReplyQueue::ReplyQueue() : ring_(new uint16_t[kCapacity]) {}

bool ReplyQueue::Push(uint16_t slot) {
  uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return false;
  ring_[tail % kCapacity] = slot;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool ReplyQueue::NeedsWake() {
  // The exchange pairs with the one in BeginTaking: either the window thread has not
  // yet begun taking and will see every reply pushed before it, or it has, and this
  // batch gets a wake-up of its own.
  return !wakePending_.exchange(true, std::memory_order_acq_rel);
}

uint32_t ReplyQueue::BeginTaking() {
  wakePending_.exchange(false, std::memory_order_acq_rel);
  return Size();
}

uint16_t ReplyQueue::Pop() {
  uint32_t head = head_.load(std::memory_order_relaxed);
  uint16_t slot = ring_[head % kCapacity];
  head_.store(head + 1, std::memory_order_release);
  return slot;
}

uint32_t ReplyQueue::Size() const {
  return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

HostGroup::HostGroup(uint16_t cap) : capacity(cap), slots_(new std::atomic<HostRecord*>[cap]) {
  for (uint32_t i = 0; i < capacity; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
}

HostGroup::~HostGroup() {
  uint16_t n = count.load();
  for (uint32_t i = 0; i < n; ++i) delete slots_[i].load();
  for (auto& batch : retired_)
    for (HostRecord* r : batch.records) delete r;
}

int HostGroup::RegisterReader() {
  for (size_t i = 0; i < kMaxReaders; ++i) {
    bool expected = false;
    if (readerUsed_[i].compare_exchange_strong(expected, true)) return static_cast<int>(i);
  }
  return -1;
}

void HostGroup::UnregisterReader(int id) {
  if (id < 0) return;
  readerEpoch_[id].store(0, std::memory_order_release);
  readerUsed_[id].store(false, std::memory_order_release);
}

HostGroup::ReadScope::ReadScope(HostGroup& group, int readerId) : group_(group), id_(readerId) {
  if (id_ < 0) return;
  // This seq_cst store and the seq_cst loads of Slot() pair with ClearHosts' seq_cst
  // exchange of the slots and its seq_cst reads of the readers: either ClearHosts sees
  // this reader active, or the reader sees the slots already emptied.
  group_.readerEpoch_[id_].store(group_.epoch_.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
}

HostGroup::ReadScope::~ReadScope() {
  if (id_ >= 0) group_.readerEpoch_[id_].store(0, std::memory_order_release);
}

void HostGroup::Append(HostRecord* record) {
  uint16_t n = count.load(std::memory_order_relaxed);
  slots_[n].store(record, std::memory_order_release);
  count.store(n + 1, std::memory_order_release);
}

void HostGroup::RetireAll() {
  uint16_t n = count.load(std::memory_order_relaxed);
  Retired batch;
  batch.records.reserve(n);
  count.store(0, std::memory_order_seq_cst);
  for (uint32_t i = 0; i < n; ++i) batch.records.push_back(slots_[i].exchange(nullptr, std::memory_order_seq_cst));
  generation_.fetch_add(1, std::memory_order_acq_rel);
  // Readers that enter from now on see the new epoch and can only find empty slots.
  batch.epoch = epoch_.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (!batch.records.empty()) {
    std::lock_guard lock(retireLock_);
    retired_.push_back(std::move(batch));
  }
}

void HostGroup::ReclaimRetired() {
  std::vector<HostRecord*> freeNow;
  {
    std::lock_guard lock(retireLock_);
    // A batch retired at epoch E is safe once no reader is inside a scope entered
    // before E.
    uint64_t oldestActive = UINT64_MAX;
    for (size_t i = 0; i < kMaxReaders; ++i) {
      uint64_t e = readerEpoch_[i].load(std::memory_order_seq_cst);
      if (e != 0 && e < oldestActive) oldestActive = e;
    }
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (it->epoch <= oldestActive) {
        freeNow.insert(freeNow.end(), it->records.begin(), it->records.end());
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HostRecord* r : freeNow) delete r;
}

size_t HostGroup::RetiredCount() {
  std::lock_guard lock(retireLock_);
  size_t n = 0;
  for (auto& batch : retired_) n += batch.records.size();
  return n;
}

int CreateGroup(int cap) {
  if (cap < 1) cap = 1;
  if (cap > kHostCapacity) cap = kHostCapacity;
  for (int i = 0; i < kMaxGroups; ++i) {
    if (hostGroups[i] == nullptr) {
      HostGroup* g = new (std::nothrow) HostGroup(static_cast<uint16_t>(cap));
      if (g == nullptr) return -4;
      hostGroups[i] = g;
      return i;
    }
  }
  return -2;
}

HostRecord* AddHost(int group) {
  if (GroupAt(group) == nullptr) return nullptr;
  HostGroup& g = *GroupAt(group);
  uint16_t n = g.count.load(std::memory_order_relaxed);
  if (n >= g.capacity || RowCount >= RowToSlot.size()) return nullptr;
  HostRecord* r = new (std::nothrow) HostRecord();
  if (r == nullptr) return nullptr;
  RowToSlot[RowCount] = n;
  r->row = static_cast<int32_t>(RowCount);
  ++RowCount;
  g.Append(r);
  return r;
}

int FreeSlots(int group) {
  if (GroupAt(group) == nullptr) return 0;
  HostGroup& g = *GroupAt(group);
  return g.capacity - g.count.load(std::memory_order_relaxed);
}

void ClearHosts(int group) {
  if (HostGroup* g = GroupAt(group)) {
    g->RetireAll();
    g->ReclaimRetired();
  }
  RowCount = 0;
}

void DestroyGroups() {
  for (auto& g : hostGroups) {
    delete g;
    g = nullptr;
  }
  RowCount = 0;
}

}  // namespace hw
