#include "probe/PingReceiver.h"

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

CPingReceiver::CPingReceiver(IcmpSocket& socket) : socket_(socket) {}

CPingReceiver::~CPingReceiver() = default;

int CPingReceiver::Run() {
  IcmpReceiveInfo info;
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
    int n = socket_.Receive(buffer_, sizeof buffer_, info, queued == 0);
    if (n <= 0) {
      if (queued != 0) WakeWindow(queued);
      continue;  // timeout or error: the loop goes on
    }
    counters_.datagrams.fetch_add(1, std::memory_order_relaxed);
    // The kernel's arrival time, so a reply read late under load is neither counted
    // as a longer round trip nor ended as a timeout it did not have.
    Tick arrived = ReceiveTick(info);
    // Once this datagram is handled, so is everything queued before it (the arrival
    // tick is rounded down, and taken on another clock than the tick count).
    MarkRead mark{socket_, arrived - 1};
    ParsedDatagram d = ParseReceived(buffer_, static_cast<size_t>(n), info);
    HostGroup* group = hostGroups[0];
    if (d.kind == kDatagramOther || group == nullptr) {
      counters_.ignored.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (group != readerGroup_) {
      if (queued != 0) WakeWindow(queued);
      readerGroup_ = group;
      readerId_ = group->RegisterReader();
    }
    int result;
    {
      HostGroup::ReadScope scope(*group, readerId_);
      result = MatchDatagram(d, group, arrived, ReplyHandOff::kQueue);
    }
    if (result == kMatchReply) {
      counters_.replies.fetch_add(1, std::memory_order_relaxed);
    } else if (result == kMatchTtlExpired) {
      counters_.ttlExpired.fetch_add(1, std::memory_order_relaxed);
    } else {
      counters_.ignored.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (++queued >= kReplyBatch) WakeWindow(queued);
  }
  if (queued != 0) WakeWindow(queued);
  socket_.EndReadMarks();
  if (readerGroup_ != nullptr && readerGroup_ == hostGroups[0]) readerGroup_->UnregisterReader(readerId_);
  readerGroup_ = nullptr;
  readerId_ = -1;
  PostFinishedNotice();
  return 0;
}

void CPingReceiver::WakeWindow(uint32_t& queued) {
  queued = 0;
  // The group may be gone (tests destroy the table); its replies went with it.
  if (readerGroup_ == nullptr || readerGroup_ != hostGroups[0]) return;
  WakeForReplies(*readerGroup_);
  counters_.wakeUps.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace hw
