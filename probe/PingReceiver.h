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

class CPingReceiver : public CWorkerThread {
 public:
  explicit CPingReceiver(IcmpSocket& socket);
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
  // Wakes the window for the replies queued since the last wake-up (queued of them).
  void WakeWindow(uint32_t& queued);

  IcmpSocket& socket_;
  HostGroup* readerGroup_ = nullptr;
  int readerId_ = -1;
  Counters counters_;
  alignas(8) uint8_t buffer_[kPacketBufferSize];
};

}  // namespace hw
