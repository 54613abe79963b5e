#pragma once
// The host table: one group of 65535 slots. The group's index is the identifier of
// its echo requests, and each request's sequence number names its host's slot through
// requestSequences (probe/EchoPacket.h), so a reply finds its host by two lookups and
// no search.
//
// A deleted host keeps its slot, flagged deleted, until no request of it can still be
// answered; then the slot is free for a new host (see HostGroup::RetireSlot). So the
// table's limit counts the listed hosts, not every host ever added. ClearHosts empties
// every slot at once.
//
// Workers that hold records outside the window thread (receiver, probe worker, name
// resolver) do so inside a HostGroup::ReadScope. ClearHosts retires the records it
// removes and frees them only once every reader has left the scope it was in when the
// records were retired, so a worker never touches a freed record.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/HostRecord.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"

namespace hw {

inline constexpr uint16_t kHostCapacity = 0xFFFF;
// The most probe senders, each with its sockets (IPv4 and IPv6) and their receivers.
inline constexpr uint32_t kMaxProbeThreads = 16;
// Every receiver (two per sender) and the other workers that hold records.
inline constexpr size_t kMaxReaders = 2 * kMaxProbeThreads + 8;

// The matched replies on their way from the receiver to the window thread, in the
// order they were matched. One producer (the receiver) and one consumer (the window
// thread); neither waits nor allocates. The receiver pushes the slot of every reply
// of a batch it read and wakes the window once for the batch (WM_PING_REPLIES); the
// window takes what the queue holds and accounts each reply in turn.
//
// A host has at most one request whose reply is matched and not yet accounted (the
// pass neither times out nor re-sends it meanwhile), so the queue cannot fill while
// the table holds at most kHostCapacity hosts; room for twice that covers the replies
// still queued for hosts that ClearHosts removed.
class ReplyQueue {
 public:
  static constexpr uint32_t kCapacity = 1u << 17;
  ReplyQueue();
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Receiver: queues one reply; false (nothing queued) when the queue is full.
  bool Push(uint16_t slot);
  // Receiver, after a batch: true when the window must be told, that is when no
  // WM_PING_REPLIES is on its way that has not yet begun taking.
  bool NeedsWake();
  // Receiver: the wake-up could not be posted (the window is closing); the next batch
  // tries again.
  void WakeFailed() { wakePending_.store(false, std::memory_order_release); }
  // Window thread, on WM_PING_REPLIES: from now on the receiver wakes it again for
  // new replies; returns how many replies are queued. Take that many with Pop.
  uint32_t BeginTaking();
  // Window thread: the oldest queued reply's slot. Only after BeginTaking said one is there.
  uint16_t Pop();
  // Window thread: the slot `ahead` places after the oldest, without taking it; only
  // below the count BeginTaking gave, less those popped since.
  uint16_t Peek(uint32_t ahead) const { return ring_[(head_.load(std::memory_order_relaxed) + ahead) % kCapacity]; }
  uint32_t Size() const;
  // Replies pushed and taken so far (wrapping counters): a reply pushed before the
  // pushed count read at some moment has been taken once the taken count reaches it.
  uint32_t Pushed() const { return tail_.load(std::memory_order_acquire); }
  uint32_t Taken() const { return head_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<uint16_t[]> ring_;
  std::atomic<uint32_t> head_{0};  // next to pop; written by the window thread
  std::atomic<uint32_t> tail_{0};  // next to push; written by the receiver
  std::atomic<bool> wakePending_{false};
};

class HostGroup {
 public:
  explicit HostGroup(uint16_t capacity);
  ~HostGroup();
  HostGroup(const HostGroup&) = delete;
  HostGroup& operator=(const HostGroup&) = delete;

  // The window that receives the probe messages (the host list view).
  std::atomic<MessageTarget*> window{nullptr};
  const uint16_t capacity;

 private:
  // One reply queue per receiver: each takes the pushes of one receiver only. Their
  // rings are memory untouched until a receiver uses them.
  static constexpr uint32_t kReplyQueues = 2 * kMaxProbeThreads;
  std::array<ReplyQueue, kReplyQueues> queues_;

 public:
  // Matched replies waiting for the window thread (see ReplyQueue): those of the first
  // sender's socket.
  ReplyQueue& replies = queues_[0];
  // The same for the IPv6 hosts' replies: the ICMPv6 socket has a receiver of its own.
  ReplyQueue& replies6 = queues_[1];
  // The queue of the receiver of sender `sender`'s socket of that family.
  ReplyQueue& Replies(uint32_t sender, bool ipv6) { return queues_[(sender % kMaxProbeThreads) * 2 + (ipv6 ? 1 : 0)]; }
  // Every queue, for the window thread that takes them all.
  static constexpr uint32_t ReplyQueueCount() { return kReplyQueues; }
  ReplyQueue& ReplyQueueAt(uint32_t index) { return queues_[index % kReplyQueues]; }
  // 1: probing is stopped ("Stop Service"); 0: probing runs.
  std::atomic<uint8_t> paused{1};
  // Slots in use; the first count slots are set, the rest are null.
  std::atomic<uint16_t> count{0};

  // The record in slot i, or null. Valid for a worker only inside a ReadScope, and a
  // worker must expect null even below count (ClearHosts may be emptying the table).
  // seq_cst costs nothing extra for a load on x86 and makes the ReadScope protocol hold.
  HostRecord* Slot(uint32_t i) const { return i < capacity ? slots_[i].load(std::memory_order_seq_cst) : nullptr; }

  // Each worker thread that holds records takes one reader id for its life.
  int RegisterReader();
  void UnregisterReader(int id);

  class ReadScope {
   public:
    ReadScope(HostGroup& group, int readerId);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    HostGroup& group_;
    int id_;
  };

  // Bumped by every ClearHosts: a worker that let go of the table (for a blocking
  // lookup) compares it to learn whether its slot still holds the same host.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Frees retired records that no reader can still hold. ClearHosts calls it; the
  // minute tick may too.
  void ReclaimRetired();
  size_t RetiredCount();

  // Window thread: the host in `slot` has just been flagged deleted. Its slot is given
  // to a new host only once no request of the old one can still be answered:
  //  1. the old host's outstanding request, if any, is past its time-out;
  //  2. no reader is still inside a scope it entered before the deletion, so none can
  //     still be matching a reply against the old host (a reader that enters later
  //     sees the deleted flag and refuses the reply);
  //  3. the window thread has taken every reply that was queued for the slot until
  //     then, in every receiver's queue (a snapshot of their counters taken after
  //     condition 2 held), so no queued reply is accounted for the new host.
  // A late copy of an old reply that arrives after the slot has a new host fails the
  // new record's fresh random signature.
  void RetireSlot(uint16_t slot);
  // Window thread: moves the retiring slots that meet the three conditions above to
  // the free slots. AddHost and FreeSlots call it.
  void ReclaimSlots(Tick now);
  // Window thread: slots whose host is no longer flagged deleted (an undone delete)
  // leave the retiring and the free slots.
  void ReviveSlots();
  // Slots retiring or free for a new host; window thread.
  uint32_t RetiringSlots() const { return static_cast<uint32_t>(retiring_.size()); }
  uint32_t ReusableSlots() const { return static_cast<uint32_t>(freeSlots_.size()); }

 private:
  friend HostRecord* AddHost(int group, Tick now);
  friend void ClearHosts(int group);
  void Append(HostRecord* record);
  bool Reuse(HostRecord* record);
  void RetireAll();
  uint64_t OldestActiveEpoch() const;

  std::unique_ptr<std::atomic<HostRecord*>[]> slots_;
  std::atomic<uint64_t> generation_{1};
  std::atomic<uint64_t> epoch_{1};
  // 0: the reader holds nothing; else the epoch it saw when it entered its scope.
  std::array<std::atomic<uint64_t>, kMaxReaders> readerEpoch_{};
  std::array<std::atomic<bool>, kMaxReaders> readerUsed_{};
  std::mutex retireLock_;
  struct Retired {
    uint64_t epoch;
    std::vector<HostRecord*> records;
  };
  std::vector<Retired> retired_;
  // Deleted hosts' slots on their way to reuse, and the slots free for a new host; both
  // reserved at full size, so deleting and adding never allocate per host.
  struct RetiringSlot {
    uint16_t slot;
    uint64_t epoch;       // the epoch its deletion began
    uint32_t drainMark;   // the drain snapshot taken after no old reader remained
    bool marked = false;  // drainMark is set
  };
  // The drain snapshots: every queue's pushed count at one moment. Snapshot drainOpen_
  // is drained once every queue's taken count has reached it; drainedId_ is the last
  // snapshot drained.
  void AdvanceDrain();
  void TakeDrainSnapshot();
  std::array<uint32_t, kReplyQueues> drainPushed_{};
  uint32_t drainOpenId_ = 0;
  uint32_t drainedId_ = 0;
  bool drainOpen_ = false;
  std::vector<RetiringSlot> retiring_;
  std::vector<uint16_t> freeSlots_;
  // ReclaimSlots skips a second walk at the same tick when nothing it waits for moved.
  Tick lastWalk_ = 0;
  uint32_t lastWalkTaken_ = 0;
  uint64_t lastWalkOldest_ = 0;
  bool walked_ = false;
};

// hostGroups: entry 0 is the only group; its index is the ICMP identifier.
inline constexpr int kMaxGroups = 1;
extern std::array<HostGroup*, kMaxGroups> hostGroups;

// The group of an index (a message's parameter, a worker's group): null for an index
// out of range or a group not made.
inline HostGroup* GroupAt(int64_t index) {
  return index >= 0 && index < kMaxGroups ? hostGroups[static_cast<size_t>(index)] : nullptr;
}

// RowToSlot[r] is the slot of the host shown in list row r; RowCount rows are in use.
extern std::array<uint32_t, 65536> RowToSlot;
extern uint32_t RowCount;

// Returns the index of a new group, -2 when hostGroups is full, -4 without memory.
// A capacity below 1 is raised to 1. The group starts paused, empty, without window.
int CreateGroup(int capacity);
// Adds a new record with its initial values as the new last list row, or null when
// the group is full (or does not exist). It takes a never used slot while there is
// one, else the slot of a deleted host that can no longer be answered (RetireSlot).
// The caller fills in the user's fields. The form without `now` reads the tick count.
HostRecord* AddHost(int group, Tick now);
HostRecord* AddHost(int group);
// The slots a new host can have now: never used, or freed by a deleted host.
int FreeSlots(int group);
// Empties every slot (the records are retired, see HostGroup) and sets RowCount to 0.
void ClearHosts(int group);
// Destroys every group and its records; only for the end of the program and tests.
void DestroyGroups();

}  // namespace hw
