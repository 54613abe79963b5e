#pragma once
// The one raw ICMP socket of the program: the probe worker sends on it, the receiver
// reads every ICMP datagram of the machine from it (each begins with the IP header).
//
// Linux needs no first send to bind a raw socket before it can receive, so the socket
// is ready as soon as Open returns. Opening needs root or CAP_NET_RAW; when it fails,
// ErrorText says why in words the user can act on, so no host silently turns down.
#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/Tick.h"

namespace hw {

inline constexpr uint32_t kIcmpReceiveTimeoutMs = 1000;
inline constexpr int kIcmpBufferBytes = 0x100000;  // 1 MiB each way

// Open results.
enum IcmpOpenResult : int {
  kIcmpOpened = 0,
  kIcmpNoPermission = -1,  // socket() refused: not root and no CAP_NET_RAW
  kIcmpOpenFailed = -2,    // socket() failed for another reason (ErrorText has it)
};

// What came with one received datagram besides its bytes.
struct IcmpReceiveInfo {
  bool hasKernelTime = false;
  timespec kernelTime{};  // CLOCK_REALTIME at which the kernel queued the datagram
};

class IcmpSocket {
 public:
  IcmpSocket();
  virtual ~IcmpSocket();
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;

  // Creates the socket in the calling thread's network namespace and sets its options:
  // receive timeout 1000 ms, 1 MiB buffers (forced where allowed), the ICMP filter
  // (echo reply, unreachable, time exceeded only), receive timestamps and the kernel
  // drop counter. Takes processId, then attaches the socket filter that passes only
  // datagrams carrying it. A second call on an open socket does nothing.
  int Open();
  void Close();
  bool IsOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }
  // Why the socket is not open ("" while it is, or before the first Open).
  std::string ErrorText() const;

  uint32_t ProcessId() const { return processId_.load(std::memory_order_relaxed); }

  // Sends one ICMP message to ipAddress (network byte order) without blocking.
  // Returns the byte count, or -1 (the failure is counted and its errno kept).
  virtual long SendTo(const uint8_t* data, size_t length, uint32_t ipAddress);

  // Waits up to the receive timeout for one datagram. Returns its length, 0 when the
  // wait ended without one (timeout, signal), -1 on an error or without a socket.
  // Allocates nothing.
  int Receive(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info);

  // Datagrams the kernel dropped because the receive buffer was full (SO_RXQ_OVFL),
  // as of the last datagram received.
  uint32_t KernelDrops() const { return kernelDrops_.load(std::memory_order_relaxed); }
  uint64_t SendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }
  int LastSendErrno() const { return lastSendErrno_.load(std::memory_order_relaxed); }
  // The buffer sizes the kernel granted (as getsockopt reports them).
  int SendBufferBytes() const { return sendBuffer_; }
  int ReceiveBufferBytes() const { return receiveBuffer_; }
  // True when the receive timestamps are on; false means replies are timed on reading.
  bool KernelTimestamps() const { return timestamps_; }
  // True when the kernel drops foreign datagrams before the receiver reads them (the
  // socket filter of Open); false means the receiver sorts them out itself.
  bool KernelFilter() const { return kernelFilter_; }

 protected:
  // For test doubles that send nowhere.
  void SetProcessId(uint32_t id) { processId_.store(id, std::memory_order_relaxed); }
  void CountSendFailure(int err);

 private:
  std::atomic<int> fd_{-1};
  std::atomic<uint32_t> processId_{0};
  std::atomic<uint32_t> kernelDrops_{0};
  std::atomic<uint64_t> sendFailures_{0};
  std::atomic<int> lastSendErrno_{0};
  int sendBuffer_ = 0;
  int receiveBuffer_ = 0;
  bool timestamps_ = false;
  bool kernelFilter_ = false;
  mutable std::mutex errorLock_;
  std::string errorText_;
  // Receive-side scratch: the receiver is the only caller of Receive.
  alignas(8) unsigned char control_[128];
};

// The tick at which a datagram reached the machine: now minus the time it waited in
// the socket, so that a round trip does not include the receiver's own queueing.
// Without a kernel time, or while the test clock is frozen, it is the current tick.
Tick ReceiveTick(const IcmpReceiveInfo& info);

}  // namespace hw
