#pragma once
// The one ICMP socket of the program: the probe worker sends on it, the receiver reads
// the replies and error reports from it. Two transports can carry it:
//
// - raw (SOCK_RAW): every ICMP datagram of the machine, each beginning with its IP
//   header; needs root or CAP_NET_RAW.
// - datagram (SOCK_DGRAM, IPPROTO_ICMP, the "ping socket"): open to the groups that
//   net.ipv4.ping_group_range names. The kernel owns the identifier there (it writes
//   its own into every request and delivers only the replies that carry it), fills in
//   the checksum, and hands over the ICMP message without the IP header; the TTL and
//   the source come beside it. Time-exceeded and unreachable reports about our
//   requests wait in the socket's error queue (IP_RECVERR) and are read from there.
//
// An IPv6 socket (ICMPv6) is a second object of this class, made for AF_INET6: raw
// (the kernel makes the checksum; ICMP6_FILTER passes only echo replies, time exceeded
// and unreachable) or the ICMPv6 ping socket, which net.ipv4.ping_group_range also
// governs. Neither hands over the IPv6 header: the hop limit and the source come
// beside the message (IPV6_RECVHOPLIMIT), the reports of the ping socket from its
// error queue (IPV6_RECVERR), those of the raw socket as messages of their own.
//
// Open takes the raw socket when it may and the datagram socket otherwise. Linux needs
// no first send to bind either before it can receive, so the socket is ready as soon as
// Open returns. When neither opens, ErrorText says why and how to allow one, in words
// the user can act on, so that no host is ever judged by requests that cannot go out.
#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Ip6Address.h"
#include "platform/Tick.h"

namespace hw {

inline constexpr uint32_t kIcmpReceiveTimeoutMs = 1000;
inline constexpr int kIcmpBufferBytes = 0x100000;  // 1 MiB each way, at the least
// Asked for per host once the table grows past what 1 MiB holds: a queued small reply
// takes about 1 KiB of the receive buffer's kernel memory (and a queued request as
// much of the send buffer), and a pass may have every host's reply queued at once.
inline constexpr int kIcmpBufferBytesPerHost = 2048;
inline constexpr int kIcmpBufferBytesMax = 128 << 20;  // the full table, 65535 hosts

// Open results.
enum IcmpOpenResult : int {
  kIcmpOpened = 0,
  // Neither socket was allowed: not root, no CAP_NET_RAW, and no group of ours in
  // net.ipv4.ping_group_range.
  kIcmpNoPermission = -1,
  kIcmpOpenFailed = -2,  // a socket failed for another reason (ErrorText has it)
};

// Which socket carries the requests.
enum class IcmpTransport : uint8_t {
  kNone = 0,
  kRaw = 1,
  kDatagram = 2,
};

// Which transports Open may try, the raw one first.
enum class IcmpTransportChoice : uint8_t {
  kAny = 0,
  kRawOnly = 1,
  kDatagramOnly = 2,
};

// "raw socket", "ping socket (datagram)" or "none", as the start line and --check say it.
const char* IcmpTransportName(IcmpTransport transport);

// What came with one received message besides its bytes.
struct IcmpReceiveInfo {
  bool hasKernelTime = false;
  timespec kernelTime{};  // CLOCK_REALTIME at which the kernel queued the datagram
  // Raw: the bytes are a whole IP datagram. Datagram transport: they are the ICMP
  // message alone, and the fields below hold what its IP header said.
  bool withIpHeader = true;
  uint32_t source = 0;  // network order: the replying host; for an error report, the
                        // destination of the request it is about
  bool hasTtl = false;
  uint8_t ttl = 0;  // time-to-live of the message's IP header
  // From the error queue: the bytes are the request as it was sent (as much of it as
  // the report quoted), and the report's ICMP type and code and its sender are here.
  bool errorReport = false;
  uint8_t errorType = 0;
  uint8_t errorCode = 0;
  uint32_t offender = 0;  // network order: the router or host that sent the report
  // An IPv6 socket's message: source and offender are these, never the words above.
  bool ipv6 = false;
  bool pingSocket = false;  // from the ping socket, whose kernel owns the identifier
  Ip6Address source6;
};

// How many messages one ReceiveBatch takes at the most, and the room of each: an echo
// reply of ours with its IP header, or a time-exceeded report quoting our request, fits
// many times over; a bigger datagram (a large packetSize) arrives cut to the slot.
inline constexpr size_t kIcmpBatchMessages = 64;
inline constexpr size_t kIcmpBatchSlotBytes = 1024;

// One message of a batch: its bytes stay valid until the next ReceiveBatch or Receive.
struct IcmpBatchMessage {
  const uint8_t* data = nullptr;
  size_t length = 0;       // the bytes in data (of a truncated message, those that fit)
  bool truncated = false;  // the message was longer than its slot
  IcmpReceiveInfo info;
};

class IcmpSocket {
 public:
  // family: AF_INET (ICMP) or AF_INET6 (ICMPv6).
  explicit IcmpSocket(int family = AF_INET);
  virtual ~IcmpSocket();
  int Family() const { return family_; }
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;

  // Creates the socket in the calling thread's network namespace, raw when allowed,
  // else datagram (as `choice` permits), and sets its options: receive timeout
  // 1000 ms, 1 MiB buffers (forced where allowed), receive timestamps and the kernel
  // drop counter; on the raw socket the ICMP filter (echo reply, unreachable, time
  // exceeded only), on the datagram one the TTL and the error reports. Takes
  // processId, then attaches the socket filter that passes only replies carrying it.
  // A second call on an open socket does nothing. An IcmpOpenResult.
  int Open(IcmpTransportChoice choice = IcmpTransportChoice::kAny);
  void Close();
  bool IsOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }
  IcmpTransport Transport() const { return transport_.load(std::memory_order_acquire); }
  // Why the socket is not open, with what would allow one ("" while it is open, or
  // before the first Open).
  std::string ErrorText() const;
  // What the last Open found of each transport: "open", or why it could not open
  // ("not tried" when the other one opened first or `choice` left it out).
  std::string RawStatus() const;
  std::string DatagramStatus() const;

  uint32_t ProcessId() const { return processId_.load(std::memory_order_relaxed); }

  // With several senders each has a socket of its own and writes its own identifier
  // into its requests (0 for the first). A raw socket is offered every ICMP reply of
  // the machine: its filter passes only the echo replies that carry its identifier.
  // May be called before Open or on an open socket (the filter is replaced). The ping
  // socket needs none of it: its kernel delivers only the replies to its own requests.
  void SetIdentifier(uint16_t identifier);
  uint16_t Identifier() const { return identifier_.load(std::memory_order_relaxed); }
  // A raw socket that no sender uses yet is parked (false): it takes in no ICMP type at
  // all, so the kernel does not even copy the machine's replies for it. true (the
  // default) takes in echo replies, time exceeded and unreachable. Before or after Open.
  void SetReceiving(bool receiving);
  bool Receiving() const { return receiving_.load(std::memory_order_relaxed); }

  // Sends one ICMP message to ipAddress (network byte order) without blocking.
  // Returns the byte count, or -1 (the failure is counted and its errno kept).
  virtual long SendTo(const uint8_t* data, size_t length, uint32_t ipAddress);
  // The same to an IPv6 address, on a socket made for AF_INET6.
  virtual long SendTo6(const uint8_t* data, size_t length, const Ip6Address& address);

  // Waits up to the receive timeout for one message: a datagram, or on the datagram
  // transport an error report from the error queue (info.errorReport). Returns its
  // length, 0 when the wait ended without one (timeout, signal), -1 on an error or
  // without a socket. With wait false it takes only what is already queued (0: none).
  // Allocates nothing.
  int Receive(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info, bool wait = true);

  // The same for up to `capacity` (at most kIcmpBatchMessages) messages in one system
  // call: what is queued, or after waiting as Receive does, what arrived by then.
  // Fills out[0, count) in the order the kernel queued them and returns the count, 0
  // when the wait ended without one, -1 on an error or without a socket. On the
  // datagram transport a waiting error report comes alone, as a batch of one. A
  // message longer than kIcmpBatchSlotBytes keeps only its first bytes (truncated).
  // Allocates nothing.
  int ReceiveBatch(IcmpBatchMessage* out, size_t capacity, bool wait = true);

  // The reader's mark: every message that reached the socket before `tick` has been
  // received and handled (the receiver calls it with the arrival tick of each message
  // it handled; Receive itself marks when it finds the socket empty).
  void MarkReadUntil(Tick tick);
  // The reader stops: from now on requests end at their deadline again.
  void EndReadMarks() { readerMarks_.store(false, std::memory_order_release); }
  // For the probe pass, which ends a request as a timeout only once every reply that
  // reached the machine before the request's deadline has been handled: sets *tick to
  // the tick before which every message has been handled and returns true, or returns
  // false when no reader marks its progress (then requests end at their deadline). A
  // reader waiting on an empty socket counts as having handled everything until now.
  bool ReadUntil(Tick* tick);

  // Datagrams the kernel dropped because the receive buffer was full: SO_RXQ_OVFL as
  // of the last datagram received; the ping socket does not hand that counter over, so
  // there it is asked for (SO_MEMINFO) when read.
  uint32_t KernelDrops() const;
  uint64_t SendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }
  int LastSendErrno() const { return lastSendErrno_.load(std::memory_order_relaxed); }
  // Grows both buffers to hold a reply (and a request) for each of `hosts` hosts,
  // kIcmpBufferBytesPerHost each, up to kIcmpBufferBytesMax: forced past
  // net.core.rmem_max / wmem_max where allowed (CAP_NET_ADMIN), else as far as those
  // allow. Never shrinks them; does nothing while the socket is closed or already
  // asked for as much. The probe worker calls it before each pass; any thread may.
  void SizeBuffersFor(uint32_t hosts);
  // Sets both buffers to `bytes` with the plain options, as the kernel's default
  // maximum would leave them, and keeps SizeBuffersFor from growing them past it (the
  // load run's stand-in for a system whose net.core.rmem_max it may not change).
  void LimitBuffers(int bytes);
  // What the receive queue holds now and may hold, in the kernel's accounting
  // (datagram overhead included); false while the socket is closed or the kernel does
  // not say. The probe pass looks at it so that its sends never outrun the receiver.
  bool ReceiveQueueFill(int* queued, int* capacity) const;
  // The buffer sizes the kernel granted (as getsockopt reports them).
  int SendBufferBytes() const { return sendBuffer_.load(std::memory_order_relaxed); }
  int ReceiveBufferBytes() const { return receiveBuffer_.load(std::memory_order_relaxed); }
  // True when the receive timestamps are on; false means replies are timed on reading.
  bool KernelTimestamps() const { return timestamps_; }
  // True when the kernel drops foreign datagrams before the receiver reads them (the
  // socket filter of Open); false means the receiver sorts them out itself.
  bool KernelFilter() const { return kernelFilter_; }
  // Datagram transport: the identifier the kernel writes into our requests (0 on raw).
  uint16_t KernelIdentifier() const { return kernelIdentifier_; }

 protected:
  // For test doubles that send nowhere.
  void SetProcessId(uint32_t id) { processId_.store(id, std::memory_order_relaxed); }
  void CountSendFailure(int err);

 private:
  int OpenRaw();
  int OpenDatagram();
  int ReceiveError(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info);
  // The socket was found empty at `before`: what arrived until then is handled. With
  // `wait`, waits (marked for the probe pass) up to the receive timeout; true when
  // something can be read.
  bool AwaitData(int fd, Tick before, bool wait);
  struct BatchSpace;

  long SendMessage(const uint8_t* data, size_t length, const void* to, unsigned toLength);

  int family_ = AF_INET;
  std::atomic<int> fd_{-1};
  std::atomic<uint16_t> identifier_{0};
  std::atomic<bool> receiving_{true};
  std::atomic<IcmpTransport> transport_{IcmpTransport::kNone};
  std::atomic<uint32_t> processId_{0};
  std::atomic<uint32_t> kernelDrops_{0};
  std::atomic<uint64_t> sendFailures_{0};
  std::atomic<int> lastSendErrno_{0};
  std::atomic<int> sendBuffer_{0};
  std::atomic<int> receiveBuffer_{0};
  std::atomic<int> bufferAsked_{0};  // the size last asked for
  std::atomic<int> bufferLimit_{kIcmpBufferBytesMax};
  bool timestamps_ = false;
  bool kernelFilter_ = false;
  uint16_t kernelIdentifier_ = 0;
  mutable std::mutex errorLock_;
  std::string errorText_;
  std::string rawStatus_;
  std::string datagramStatus_;
  // The reader's progress (MarkReadUntil) and whether it marks at all; waitEpoch_ is
  // odd while the reader waits on a socket it found empty.
  std::atomic<Tick> readUntil_{0};
  std::atomic<bool> readerMarks_{false};
  std::atomic<uint32_t> waitEpoch_{0};
  // The receiver's alone: reports are still waiting in the error queue.
  bool errorsQueued_ = false;
  // Receive-side scratch: the receiver is the only caller of Receive and ReceiveBatch.
  alignas(8) unsigned char control_[256];
  std::unique_ptr<BatchSpace> batch_;  // ReceiveBatch's slots, made with the socket object
};

// What each transport allows here, from opening both in the calling thread's network
// namespace (and closing them again): for `hostwarden --check`.
struct IcmpTransportCheck {
  bool rawOpens = false;
  bool datagramOpens = false;
  std::string rawStatus;       // "open", or why not
  std::string datagramStatus;  // "open", or why not
  std::string errorText;       // "" when one opens, else what ErrorText would say
};
IcmpTransportCheck CheckIcmpTransports(int family = AF_INET);

// The cores this process may run on (sched_getaffinity), at least 1: how many senders
// can run side by side.
uint32_t CoresAllowed();

// Sockets for further senders: up to `count` of the family and transport that `first`
// opened with (none when it is not open), with identifiers 1 upwards, parked
// (SetReceiving false). As many as opened, in order; the first that fails ends the list.
std::vector<std::shared_ptr<IcmpSocket>> OpenMoreSockets(const IcmpSocket& first, uint32_t count);

// The two clocks ReceiveTick reads, read once for a whole batch of datagrams: each
// datagram's tick is then worked out without reading a clock of its own.
struct ReceiveClock {
  Tick now = 0;
  timespec real{};
};
ReceiveClock ReadReceiveClock();

// The tick at which a datagram reached the machine: the clock's tick minus the time it
// waited in the socket, so that a round trip does not include the receiver's own
// queueing. Without a kernel time, or while the test clock is frozen, it is the
// clock's tick.
Tick ReceiveTick(const IcmpReceiveInfo& info, const ReceiveClock& clock);

// The same arrival at full resolution (StampNs): the kernel's receive timestamp, or
// the stamp of now without one or while the test clock is frozen.
int64_t ReceiveStampNs(const IcmpReceiveInfo& info);

}  // namespace hw
