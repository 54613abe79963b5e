#include "probe/PingReceiver.h"

#include <sys/socket.h>

#include <ctime>

namespace hw {
namespace {

// Marks the socket read up to a tick when the datagram in hand has been handled,
// whichever way its handling ends.
struct MarkRead {
  IcmpSocket& socket;
  Tick until;
  ~MarkRead() { socket.MarkReadUntil(until); }
};

}  // namespace

long ReplyGatherNs(int bytes) {
  long ns = static_cast<long>(bytes / 4 / 1024) * kReplyBurstNsPerReply;
  if (ns < kReplyGatherMinNs) return 0;
  return ns < kReplyGatherMaxNs ? ns : kReplyGatherMaxNs;
}

CPingReceiver::CPingReceiver(IcmpSocket& socket, uint32_t sender) : socket_(socket), sender_(sender) {}

CPingReceiver::~CPingReceiver() = default;

int CPingReceiver::Run() {
  // Replies queued for the window since its last wake-up.
  uint32_t queued = 0;
  while (!stopRequested.load()) {
    // The probe worker opens the socket in its Init and starts after the receiver.
    if (!socket_.IsOpen()) {
      SleepMs(20);
      continue;
    }
    // While replies wait for the window, only what the socket already holds is read:
    // the window is woken once the socket is empty or the batch is full.
    int n = socket_.ReceiveBatch(batch_, kIcmpBatchMessages, queued == 0);
    if (n <= 0) {
      if (queued != 0) WakeWindow(queued);
      continue;  // timeout or error: the loop goes on
    }
    const ReceiveClock clock = ReadReceiveClock();
    for (int i = 0; i < n; ++i) Handle(batch_[i], clock, queued);
    long gather = ReplyGatherNs(socket_.ReceiveBufferBytes());
    if (gather > 0 && static_cast<size_t>(n) < kIcmpBatchMessages && !stopRequested.load()) {
      timespec pause{0, gather};
      nanosleep(&pause, nullptr);
    }
  }
  if (queued != 0) WakeWindow(queued);
  socket_.EndReadMarks();
  if (readerGroup_ != nullptr && readerGroup_ == hostGroups[0]) readerGroup_->UnregisterReader(readerId_);
  readerGroup_ = nullptr;
  readerId_ = -1;
  PostFinishedNotice();
  return 0;
}

void CPingReceiver::Handle(const IcmpBatchMessage& m, const ReceiveClock& clock, uint32_t& queued) {
  counters_.datagrams.fetch_add(1, std::memory_order_relaxed);
  // The kernel's arrival time, so a reply read late under load is neither counted
  // as a longer round trip nor ended as a timeout it did not have.
  Tick arrived = ReceiveTick(m.info, clock);
  const int64_t arrivedNs = ReceiveStampNs(m.info);
  // Once this datagram is handled, so is everything queued before it (the arrival
  // tick is rounded down, and taken on another clock than the tick count).
  MarkRead mark{socket_, arrived - 1};
  // A message cut to its slot is matched on the bytes that came: the header and the
  // signature lie at its start, and the parse reads no further than those bytes.
  ParsedDatagram d = ParseReceived(m.data, m.length, m.info);
  HostGroup* group = hostGroups[0];
  if (d.kind == kDatagramOther || group == nullptr) {
    counters_.ignored.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (group != readerGroup_) {
    if (queued != 0) WakeWindow(queued);
    readerGroup_ = group;
    readerId_ = group->RegisterReader();
  }
  int result;
  {
    HostGroup::ReadScope scope(*group, readerId_);
    result = MatchDatagram(d, group, arrived, ReplyHandOff::kQueue, arrivedNs, sender_);
  }
  if (result == kMatchReply) {
    counters_.replies.fetch_add(1, std::memory_order_relaxed);
  } else if (result == kMatchTtlExpired) {
    counters_.ttlExpired.fetch_add(1, std::memory_order_relaxed);
  } else {
    counters_.ignored.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (++queued >= kReplyBatch) WakeWindow(queued);
}

void CPingReceiver::WakeWindow(uint32_t& queued) {
  queued = 0;
  // The group may be gone (tests destroy the table); its replies went with it.
  if (readerGroup_ == nullptr || readerGroup_ != hostGroups[0]) return;
  WakeForReplies(*readerGroup_, 0, socket_.Family() == AF_INET6, sender_);
  counters_.wakeUps.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace hw
