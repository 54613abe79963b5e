#pragma once
// The receiver: reads every ICMP datagram the socket delivers, matches echo replies
// and time-exceeded messages to the requests of the host table, updates the host and
// hands the reply to the group's window through the group's reply queue: one
// WM_PING_REPLIES per batch of replies read back to back. It never waits for the
// window.
#include <atomic>
#include <cstdint>

#include "core/WorkerThread.h"
#include "platform/IcmpSocket.h"
#include "probe/EchoPacket.h"

namespace hw {

// The most replies handed over with one wake-up of the window; a burst larger than
// this reaches the window in several parts, the first of them early.
inline constexpr uint32_t kReplyBatch = 256;

// After a read that did not fill a batch, the receiver lets replies gather before it
// reads again: replies that trickle in one at a time would otherwise cost a wake-up,
// two reads and a wake-up of the window each. The kernel stamps each reply on arrival,
// so the pause lengthens no round trip, and a full batch is read on at once. The pause
// lasts at most kReplyGatherMaxNs, and no longer than a quarter of the receive buffer
// takes to fill (about 1 KiB a reply) at the fastest a pass's burst of replies comes
// in (kReplyBurstNsPerReply): a small buffer gets a short pause or none.
inline constexpr long kReplyGatherMaxNs = 2000000;
inline constexpr long kReplyGatherMinNs = 100000;
inline constexpr long kReplyBurstNsPerReply = 3000;

// The pause for a receive buffer of `bytes` (as granted), 0 for none.
long ReplyGatherNs(int bytes);

class CPingReceiver : public CWorkerThread {
 public:
  // sender: whose socket this is (0: the first sender's); its replies go to that
  // socket's own reply queue.
  explicit CPingReceiver(IcmpSocket& socket, uint32_t sender = 0);
  ~CPingReceiver() override;

  // The receive loop until stopRequested, tested after every receive (the socket's
  // 1000 ms receive timeout bounds the wait). Until the socket is open it waits for it.
  int Run() override;

  // What the loop saw, for the load run and the tests.
  struct Counters {
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint64_t> replies{0};     // echo replies accepted
    std::atomic<uint64_t> ttlExpired{0};  // time-exceeded messages accepted
    std::atomic<uint64_t> ignored{0};     // everything else
    std::atomic<uint64_t> wakeUps{0};     // batches handed to the window
  };
  const Counters& Stats() const { return counters_; }

 private:
  // Matches one received message and queues its reply for the window.
  // clock: read once after the batch was read.
  void Handle(const IcmpBatchMessage& m, const ReceiveClock& clock, uint32_t& queued);
  // Wakes the window for the replies queued since the last wake-up (queued of them).
  void WakeWindow(uint32_t& queued);

  IcmpSocket& socket_;
  const uint32_t sender_;
  HostGroup* readerGroup_ = nullptr;
  int readerId_ = -1;
  Counters counters_;
  IcmpBatchMessage batch_[kIcmpBatchMessages];
};

}  // namespace hw
