#include "probe/PingReceiver.h"

namespace hw {

CPingReceiver::CPingReceiver(IcmpSocket& socket) : socket_(socket) {}

CPingReceiver::~CPingReceiver() = default;

int CPingReceiver::Run() {
  IcmpReceiveInfo info;
  while (!stopRequested.load()) {
    // The probe worker opens the socket in its Init and starts after the receiver.
    if (!socket_.IsOpen()) {
      SleepMs(20);
      continue;
    }
    int n = socket_.Receive(buffer_, sizeof buffer_, info);
    if (n <= 0) continue;  // timeout or error: the loop goes on
    counters_.datagrams.fetch_add(1, std::memory_order_relaxed);
    // The kernel's arrival time, so a reply read late under load is neither counted
    // as a longer round trip nor ended as a timeout it did not have.
    Tick arrived = ReceiveTick(info);
    ParsedDatagram d = ParseReceived(buffer_, static_cast<size_t>(n), info);
    HostGroup* group = hostGroups[0];
    if (d.kind == kDatagramOther || group == nullptr) {
      counters_.ignored.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (group != readerGroup_) {
      readerGroup_ = group;
      readerId_ = group->RegisterReader();
    }
    int result;
    {
      HostGroup::ReadScope scope(*group, readerId_);
      result = MatchDatagram(d, group, arrived);
    }
    if (result == kMatchReply) {
      counters_.replies.fetch_add(1, std::memory_order_relaxed);
    } else if (result == kMatchTtlExpired) {
      counters_.ttlExpired.fetch_add(1, std::memory_order_relaxed);
    } else {
      counters_.ignored.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (readerGroup_ != nullptr && readerGroup_ == hostGroups[0]) readerGroup_->UnregisterReader(readerId_);
  readerGroup_ = nullptr;
  readerId_ = -1;
  PostFinishedNotice();
  return 0;
}

}  // namespace hw
