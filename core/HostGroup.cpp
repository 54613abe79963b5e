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
  retiring_.reserve(cap);
  freeSlots_.reserve(cap);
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

bool HostGroup::Reuse(HostRecord* record) {
  if (freeSlots_.empty()) return false;
  uint16_t slot = freeSlots_.back();
  freeSlots_.pop_back();
  // Generation before slot: a worker that finds the new record in the slot also sees
  // the raised generation, so an answer it looked up for the old host is dropped.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  Retired batch;
  batch.records.push_back(slots_[slot].exchange(record, std::memory_order_seq_cst));
  batch.epoch = epoch_.fetch_add(1, std::memory_order_seq_cst) + 1;
  {
    std::lock_guard lock(retireLock_);
    retired_.push_back(std::move(batch));
  }
  ReclaimRetired();
  return true;
}

uint64_t HostGroup::OldestActiveEpoch() const {
  uint64_t oldest = UINT64_MAX;
  for (size_t i = 0; i < kMaxReaders; ++i) {
    uint64_t e = readerEpoch_[i].load(std::memory_order_seq_cst);
    if (e != 0 && e < oldest) oldest = e;
  }
  return oldest;
}

void HostGroup::RetireSlot(uint16_t slot) {
  if (slot >= count.load(std::memory_order_relaxed) || retiring_.size() >= capacity) return;
  // The deleted flag was stored before this: a reader that enters a scope at the new
  // epoch sees it and refuses the old host's replies.
  uint64_t epoch = epoch_.fetch_add(1, std::memory_order_seq_cst) + 1;
  retiring_.push_back({slot, epoch, 0, false});
}

void HostGroup::AdvanceDrain() {
  if (!drainOpen_) return;
  for (uint32_t q = 0; q < kReplyQueues; ++q) {
    if (static_cast<int32_t>(queues_[q].Taken() - drainPushed_[q]) < 0) return;
  }
  drainedId_ = drainOpenId_;
  drainOpen_ = false;
}

void HostGroup::ReclaimSlots(Tick now) {
  if (retiring_.empty()) return;
  uint32_t taken = 0;  // only to see whether anything moved since the last walk
  for (uint32_t q = 0; q < kReplyQueues; ++q) taken += queues_[q].Taken();
  const uint64_t oldest = OldestActiveEpoch();
  if (walked_ && lastWalk_ == now && lastWalkTaken_ == taken && lastWalkOldest_ == oldest) return;
  walked_ = true;
  lastWalk_ = now;
  lastWalkTaken_ = taken;
  lastWalkOldest_ = oldest;
  // A snapshot taken now, after `oldest` was read, covers every reply that a reader
  // which has left its scope by then pushed; one still open was taken earlier and
  // covers only the slots marked before it.
  AdvanceDrain();
  const bool fresh = !drainOpen_;
  if (fresh) TakeDrainSnapshot();
  bool waiting = false;
  size_t kept = 0;
  for (size_t i = 0; i < retiring_.size(); ++i) {
    RetiringSlot& r = retiring_[i];
    HostRecord* old = slots_[r.slot].load(std::memory_order_relaxed);
    bool free = false;
    if (old != nullptr) {
      Tick sent = old->pendingSince.load(std::memory_order_acquire);
      bool answerable = sent != 0 && TickElapsed(sent, now) < old->timeout.load(std::memory_order_relaxed);
      if (!answerable && oldest >= r.epoch) {
        if (!r.marked) {
          // Every reply matched against the old host was pushed before `oldest` was
          // read: the first snapshot taken since covers them all.
          r.drainMark = fresh ? drainOpenId_ : drainOpenId_ + 1;
          r.marked = true;
        }
        free = static_cast<int32_t>(drainedId_ - r.drainMark) >= 0;
        waiting = waiting || !free;
      }
    }
    if (free)
      freeSlots_.push_back(r.slot);
    else
      retiring_[kept++] = r;
  }
  retiring_.resize(kept);
  if (waiting && !drainOpen_) {
    TakeDrainSnapshot();
    walked_ = false;  // the next walk looks again, whatever moved
  }
}

void HostGroup::TakeDrainSnapshot() {
  for (uint32_t q = 0; q < kReplyQueues; ++q) drainPushed_[q] = queues_[q].Pushed();
  ++drainOpenId_;
  drainOpen_ = true;
  AdvanceDrain();  // queues that hold nothing are drained at once
}

void HostGroup::ReviveSlots() {
  auto revived = [this](uint16_t slot) {
    HostRecord* h = slots_[slot].load(std::memory_order_relaxed);
    return h != nullptr && !h->IsDeleted();
  };
  std::erase_if(retiring_, [&](const RetiringSlot& r) { return revived(r.slot); });
  std::erase_if(freeSlots_, revived);
  walked_ = false;
}

void HostGroup::RetireAll() {
  retiring_.clear();
  freeSlots_.clear();
  walked_ = false;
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

HostRecord* AddHost(int group, Tick now) {
  if (GroupAt(group) == nullptr) return nullptr;
  HostGroup& g = *GroupAt(group);
  uint16_t n = g.count.load(std::memory_order_relaxed);
  if (RowCount >= RowToSlot.size()) return nullptr;
  if (n >= g.capacity) {
    if (g.ReusableSlots() == 0) g.ReclaimSlots(now);
    if (g.ReusableSlots() == 0) return nullptr;
  }
  HostRecord* r = new (std::nothrow) HostRecord();
  if (r == nullptr) return nullptr;
  r->row = static_cast<int32_t>(RowCount);
  if (n < g.capacity) {
    RowToSlot[RowCount] = n;
    g.Append(r);
  } else {
    uint16_t slot = g.freeSlots_.back();
    RowToSlot[RowCount] = slot;
    g.Reuse(r);
  }
  ++RowCount;
  return r;
}

HostRecord* AddHost(int group) { return AddHost(group, GetTickCount()); }

int FreeSlots(int group) {
  if (GroupAt(group) == nullptr) return 0;
  HostGroup& g = *GroupAt(group);
  g.ReclaimSlots(GetTickCount());
  return g.capacity - g.count.load(std::memory_order_relaxed) + static_cast<int>(g.ReusableSlots());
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
