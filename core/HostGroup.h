#pragma once
// The host table: one group of 65535 slots. The group's index is the identifier of
// its echo requests, and each request's sequence number names its host's slot through
// requestSequences (probe/EchoPacket.h), so a reply finds its host by two lookups and
// no search. Slots are never reused; only ClearHosts
// empties them.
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

namespace hw {

inline constexpr uint16_t kHostCapacity = 0xFFFF;
inline constexpr size_t kMaxReaders = 8;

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
  uint32_t Size() const;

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
  // Matched replies waiting for the window thread (see ReplyQueue).
  ReplyQueue replies;
  // The same for the IPv6 hosts' replies: the ICMPv6 socket has a receiver of its own,
  // and each queue takes the pushes of one receiver only.
  ReplyQueue replies6;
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

 private:
  friend HostRecord* AddHost(int group);
  friend void ClearHosts(int group);
  void Append(HostRecord* record);
  void RetireAll();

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
// Appends a new record with its initial values and a new last list row, or null when
// the group is full (or does not exist). The caller fills in the user's fields.
HostRecord* AddHost(int group);
// capacity - count: deleted hosts give no slot back.
int FreeSlots(int group);
// Empties every slot (the records are retired, see HostGroup) and sets RowCount to 0.
void ClearHosts(int group);
// Destroys every group and its records; only for the end of the program and tests.
void DestroyGroups();

}  // namespace hw
