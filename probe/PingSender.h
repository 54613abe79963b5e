#pragma once
// The probe worker: sends every host its echo requests at the host's own interval,
// finds the requests that got no answer within the host's timeout, and sleeps until
// the next request is due (50 to 2000 ms between passes). The host list view takes
// part in every pass through WM_PASS_BEGIN and WM_PASS_END.
#include <atomic>
#include <cstdint>

#include "core/HostGroup.h"
#include "core/WorkerThread.h"
#include "platform/IcmpSocket.h"
#include "probe/EchoPacket.h"

namespace hw {

inline constexpr uint32_t kMinPassPeriodMs = 50;
inline constexpr uint32_t kMaxPassPeriodMs = 2000;

// ProbePass results.
enum ProbePassResult : int {
  kPassDone = 0,
  kPassRefused = -1,     // the view refused WM_PASS_BEGIN (group paused), or no view
  kPassEndRefused = -2,  // the view answered WM_PASS_END with non-zero
};

class CPingSender : public CMessageWorker {
 public:
  // socket is shared with the receiver; groupIndex is the group probed by Work.
  explicit CPingSender(IcmpSocket& socket, int groupIndex = 0);
  ~CPingSender() override;

  // Opens the socket unless the owner already did. A failure is kept in the socket's
  // ErrorText; the worker runs on and every send fails (and times out).
  int Init() override;
  int Exit() override;
  // One pass over the group, then period = nextWait (at least 50 ms).
  void Work() override;

  int ProbePass(HostGroup& group, int groupIndex);

  // Builds the host's request and sends it: echoHeader, replyTick 0, the process id in
  // the signature, pendingSince = lastSendTick = now, checksum, sentCount + 1 before
  // sendto and - 1 again when it fails. Returns the byte count or -1.
  long SendEcho(HostRecord& host, int groupIndex, uint32_t slot);

  // The smallest time until a host's next send, found by the last pass.
  uint32_t nextWait = kMaxPassPeriodMs;

  // For the load run: passes run, the longest one in ms, requests that failed to go.
  uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }
  uint32_t LongestPassMs() const { return longestPass_.load(std::memory_order_relaxed); }
  uint64_t FailedSends() const { return failedSends_.load(std::memory_order_relaxed); }

 private:
  IcmpSocket& socket_;
  int groupIndex_;
  HostGroup* readerGroup_ = nullptr;
  int readerId_ = -1;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint32_t> longestPass_{0};
  std::atomic<uint64_t> failedSends_{0};
  // Requests whose packetSize is not 12 are built here; only the first 20 bytes are
  // ever written, so the filler stays zero.
  alignas(8) uint8_t sendBuffer_[kPacketBufferSize] = {};
};

}  // namespace hw
