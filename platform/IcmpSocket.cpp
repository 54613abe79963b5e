#include "platform/IcmpSocket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <linux/sock_diag.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

namespace hw {
namespace {

std::string SystemText(int err) {
  char buf[128];
  // strerror_r (GNU) may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text != nullptr ? text : "unknown error";
}

// Asks for the buffer with the forcing option (root / CAP_NET_ADMIN may exceed the
// system's maximum), falls back to the plain one, and returns what was granted.
int SetBuffer(int fd, int forceOption, int plainOption, int want = kIcmpBufferBytes) {
  if (setsockopt(fd, SOL_SOCKET, forceOption, &want, sizeof want) != 0) {
    setsockopt(fd, SOL_SOCKET, plainOption, &want, sizeof want);
  }
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, plainOption, &granted, &len) != 0) return 0;
  return granted;
}

// Attaches a classic BPF program as the socket's filter.
template <size_t N>
bool AttachProgram(int fd, sock_filter (&program)[N]) {
  sock_fprog fprog{static_cast<unsigned short>(N), program};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

// The kernel runs this on every ICMP datagram before it is queued for the receiver
// (a classic BPF program; the datagram starts with its IP header). It passes only
// what the receiver can match: echo replies with the socket's identifier that carry
// this process's id at data offset 0 (each sender's socket gets only its own sender's
// replies, though every raw socket is offered every reply), and time-exceeded reports that quote such an echo
// request, or an echo request's header alone (a router that quotes only RFC 792's
// minimum; the receiver matches those on the header). Everything else, a flood of
// other programs' replies or of reports about other traffic included, is dropped in
// the kernel and never costs the receiver a read nor room in the receive buffer that
// real replies need.
bool AttachDatagramFilter(int fd, uint32_t processId, uint16_t identifier) {
  // The id and the identifier as big-endian loads read them: they are stored
  // little-endian.
  const uint32_t pid = __builtin_bswap32(processId);
  const uint32_t id = __builtin_bswap16(identifier);
  sock_filter program[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                          // 0: X = IP header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                           // 1: A = ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 4),       // 2: echo reply?
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                           // 3: identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 16),                  // 4: ours, else drop
      BPF_STMT(BPF_LD | BPF_W | BPF_IND, 8),                           // 5: first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 13, 14),                // 6: ours: pass
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 0, 13),  // 7: time exceeded?
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                           // 8: quoted IP header:
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),                       // 9:   its length
      BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                          // 10:
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                          // 11:  plus ours
      BPF_STMT(BPF_MISC | BPF_TAX, 0),                                 // 12: X = quoted request - 8
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                           // 13: quoted type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO, 0, 6),            // 14: echo request?
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),                           // 15: A = datagram length
      BPF_STMT(BPF_ALU | BPF_SUB | BPF_K, 20),                         // 16:
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 0, 2),                    // 17: quotes the data word?
      BPF_STMT(BPF_LD | BPF_W | BPF_IND, 16),                          // 18: its first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),                  // 19: ours: pass
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                          // 20: pass whole
      BPF_STMT(BPF_RET | BPF_K, 0),                                    // 21: drop
  };
  return AttachProgram(fd, program);
}

// The same for the ping socket, whose datagrams reach the filter as the ICMP message
// alone (the kernel has already kept out every reply that lacks our identifier; error
// reports go to the error queue, past the filter). Echo replies that carry this
// process's id at data offset 0 pass.
// echoReply is the family's echo reply type (ICMP_ECHOREPLY or ICMP6_ECHO_REPLY): the
// ICMPv6 message has the same layout where the filter looks.
bool AttachMessageFilter(int fd, uint32_t processId, uint8_t echoReply) {
  const uint32_t pid = __builtin_bswap32(processId);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                 // 0: A = ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, echoReply, 0, 3),  // 1: echo reply?
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 8),                 // 2: first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),        // 3: ours: pass
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                // 4: pass whole
      BPF_STMT(BPF_RET | BPF_K, 0),                          // 5: drop
  };
  return AttachProgram(fd, program);
}

// The IPv6 form of the raw socket's filter. The raw ICMPv6 socket does not hand the
// IPv6 header to the filter: offset 0 is the ICMPv6 type. Echo replies with the
// socket's identifier and this process's id at data offset 0 pass, and time-exceeded reports
// whose quoted packet (an IPv6 header of 40 bytes, no extension header: ours carry
// none) is such an echo request with its signature quoted. (The ping socket's filter
// above serves both families.)
constexpr uint32_t kQuoted6 = 8 + 40;  // the quoted echo request in a report

bool AttachDatagramFilter6(int fd, uint32_t processId, uint16_t identifier) {
  const uint32_t pid = __builtin_bswap32(processId);
  const uint32_t id = __builtin_bswap16(identifier);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                           // 0: A = ICMPv6 type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REPLY, 0, 4),     // 1: echo reply?
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                           // 2: identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 10),                  // 3: ours, else drop
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 8),                           // 4: first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 7, 8),                  // 5: ours: pass
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TIME_EXCEEDED, 0, 7),  // 6: time exceeded?
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),                           // 7: A = length
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kQuoted6 + 20, 0, 5),        // 8: signature quoted?
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kQuoted6),                    // 9: quoted type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REQUEST, 0, 3),   // 10: echo request?
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kQuoted6 + 8),                // 11: its first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),                  // 12: ours: pass
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                          // 13: pass whole
      BPF_STMT(BPF_RET | BPF_K, 0),                                    // 14: drop
  };
  return AttachProgram(fd, program);
}

// The ICMP types a raw socket takes in. A raw ICMP socket otherwise also receives
// every echo request the machine sees, our own on loopback included; the ICMPv6 one
// also the neighbour discovery of the link. A parked socket (a sender's that is not
// in use) takes none: the kernel looks at this before it copies a datagram for the
// socket, so a parked socket costs nothing per reply, which the socket filter alone
// would not achieve.
void SetTypeFilter(int fd, bool ipv6, bool receiving) {
  if (ipv6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    if (receiving) {
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
      ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
      ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
    }
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    return;
  }
  // Set bits are the types filtered out.
  icmp_filter filter{};
  filter.data = receiving ? ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED)) : ~0u;
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

// The group range that opens ping sockets in the calling thread's network namespace,
// as the sysctl shows it ("1 0" means closed to all), or "" when it cannot be read.
std::string PingGroupRange() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  long first = 0, last = 0;
  if (!(in >> first >> last)) return {};
  return std::to_string(first) + " " + std::to_string(last);
}

// The program's own path, for the setcap advice.
std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "<path of hostwarden>";
  return std::string(path, static_cast<size_t>(n));
}

std::string RawRefusal(int err) {
  if (err == EPERM || err == EACCES) return "refused (" + SystemText(err) + "): it needs root or CAP_NET_RAW";
  return "failed: " + SystemText(err);
}

std::string DatagramRefusal(int err) {
  if (err == EPERM || err == EACCES) {
    std::string range = PingGroupRange();
    return "refused (" + SystemText(err) + "): no group of this user is in net.ipv4.ping_group_range" +
           (range.empty() ? std::string() : " (\"" + range + "\")");
  }
  return "failed: " + SystemText(err);
}

bool IsRefusal(int err) { return err == EPERM || err == EACCES; }

// The errors an ICMP error report leaves pending on the ping socket (the kernel's
// mapping of time exceeded, unreachable, source quench and parameter problem).
bool IsReportError(int err) {
  switch (err) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ECONNREFUSED:
    case ENOPROTOOPT:
    case EPROTO:
    case EMSGSIZE:
    case EACCES:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// How often a send goes again after failing with a pending report's error: each
// failure clears one, and another can only come with a report arriving meanwhile.
constexpr int kReportErrorRetries = 4;

// Options both transports share. The receive timeout bounds how long Stop takes to
// reach the receiver; the default receive buffer holds only a few hundred small
// replies, and a pass over thousands of hosts answering at once needs far more.
void SetCommonOptions(int fd, std::atomic<int>& sendBuffer, std::atomic<int>& receiveBuffer, bool& timestamps) {
  timeval tv{};
  tv.tv_sec = kIcmpReceiveTimeoutMs / 1000;
  tv.tv_usec = (kIcmpReceiveTimeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sendBuffer.store(SetBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF), std::memory_order_relaxed);
  receiveBuffer.store(SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF), std::memory_order_relaxed);
  int on = 1;
  timestamps = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// Reads the control messages of one received message into info.
// The header of a one-message read into buffer, with its source address and control data.
msghdr SingleMessage(sockaddr_in6& from, iovec& iov, unsigned char* control, size_t controlSize) {
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = controlSize;
  return msg;
}

void ReadControl(msghdr& msg, IcmpReceiveInfo& info, std::atomic<uint32_t>& drops) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET) {
      if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        std::memcpy(&info.kernelTime, CMSG_DATA(c), sizeof(timespec));
        info.hasKernelTime = true;
      } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
        uint32_t n = 0;
        std::memcpy(&n, CMSG_DATA(c), sizeof n);
        drops.store(n, std::memory_order_relaxed);
      }
    } else if (c->cmsg_level == IPPROTO_IP) {
      if (c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int ttl = 0;
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        info.ttl = static_cast<uint8_t>(ttl);
        info.hasTtl = true;
      } else if (c->cmsg_type == IP_RECVERR && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
        sock_extended_err ee{};
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
          info.errorType = ee.ee_type;
          info.errorCode = ee.ee_code;
        }
        // The offender's address follows the record (SO_EE_OFFENDER).
        if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
          sockaddr_in from{};
          std::memcpy(&from, CMSG_DATA(c) + sizeof(sock_extended_err), sizeof from);
          if (from.sin_family == AF_INET) info.offender = from.sin_addr.s_addr;
        }
      }
    } else if (c->cmsg_level == IPPROTO_IPV6) {
      if (c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int hops = 0;
        std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
        info.ttl = static_cast<uint8_t>(hops);
        info.hasTtl = true;
      } else if (c->cmsg_type == IPV6_RECVERR && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
        sock_extended_err ee{};
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP6) {
          info.errorType = ee.ee_type;
          info.errorCode = ee.ee_code;
        }
      }
    }
  }
}

// The source of a received message as the socket's family has it.
void ReadSource(const sockaddr_in6& from, IcmpReceiveInfo& info) {
  if (from.sin6_family == AF_INET6) {
    std::memcpy(info.source6.bytes.data(), &from.sin6_addr, 16);
  } else {
    sockaddr_in v4{};
    std::memcpy(&v4, &from, sizeof v4);
    info.source = v4.sin_addr.s_addr;
  }
}

}  // namespace

const char* IcmpTransportName(IcmpTransport transport) {
  switch (transport) {
    case IcmpTransport::kRaw:
      return "raw socket";
    case IcmpTransport::kDatagram:
      return "ping socket (datagram)";
    case IcmpTransport::kNone:
      break;
  }
  return "none";
}

// ReceiveBatch's room: one slot, control space, header and address per message.
struct IcmpSocket::BatchSpace {
  alignas(8) uint8_t slots[kIcmpBatchMessages][kIcmpBatchSlotBytes];
  // A timestamp, the drop counter and the TTL, with room to spare.
  alignas(8) unsigned char control[kIcmpBatchMessages][128];
  mmsghdr headers[kIcmpBatchMessages];
  iovec iov[kIcmpBatchMessages];
  sockaddr_in6 from[kIcmpBatchMessages];

  void Arm(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      iov[i] = iovec{slots[i], kIcmpBatchSlotBytes};
      msghdr& m = headers[i].msg_hdr;
      m = msghdr{};
      m.msg_name = &from[i];
      m.msg_namelen = sizeof from[i];
      m.msg_iov = &iov[i];
      m.msg_iovlen = 1;
      m.msg_control = control[i];
      m.msg_controllen = sizeof control[i];
      headers[i].msg_len = 0;
    }
  }
};

IcmpSocket::IcmpSocket(int family)
    : family_(family == AF_INET6 ? AF_INET6 : AF_INET), batch_(std::make_unique<BatchSpace>()) {}

IcmpSocket::~IcmpSocket() { Close(); }

int IcmpSocket::Open(IcmpTransportChoice choice) {
  if (IsOpen()) return kIcmpOpened;
  int rawErr = 0, datagramErr = 0;
  std::string rawStatus = "not tried", datagramStatus = "not tried";
  int fd = -1;
  IcmpTransport transport = IcmpTransport::kNone;
  if (choice != IcmpTransportChoice::kDatagramOnly) {
    fd = OpenRaw();
    if (fd >= 0) {
      transport = IcmpTransport::kRaw;
      rawStatus = "open";
    } else {
      rawErr = -fd;
      rawStatus = RawRefusal(rawErr);
    }
  }
  if (fd < 0 && choice != IcmpTransportChoice::kRawOnly) {
    fd = OpenDatagram();
    if (fd >= 0) {
      transport = IcmpTransport::kDatagram;
      datagramStatus = "open";
    } else {
      datagramErr = -fd;
      datagramStatus = DatagramRefusal(datagramErr);
    }
  }
  std::lock_guard lock(errorLock_);
  rawStatus_ = rawStatus;
  datagramStatus_ = datagramStatus;
  if (fd < 0) {
    // Neither opened: say what each one said, and the two ways to allow one.
    errorText_ = std::string(family_ == AF_INET6 ? "no ICMPv6 socket, so no IPv6 host is probed"
                                                 : "no ICMP socket, so no host is probed") +
                 ": the raw socket " + rawStatus + "; the ping socket " + datagramStatus +
                 ". To allow one: sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (to keep it, put the "
                 "setting in /etc/sysctl.d/), or sudo setcap cap_net_raw+ep " +
                 ProgramPath();
    bool refused = (rawErr == 0 || IsRefusal(rawErr)) && (datagramErr == 0 || IsRefusal(datagramErr));
    return refused ? kIcmpNoPermission : kIcmpOpenFailed;
  }
  errorText_.clear();
  bufferAsked_.store(kIcmpBufferBytes, std::memory_order_relaxed);
  readerMarks_.store(false, std::memory_order_relaxed);
  transport_.store(transport, std::memory_order_release);
  fd_.store(fd, std::memory_order_release);
  return kIcmpOpened;
}

// Returns the configured socket, or -errno.
int IcmpSocket::OpenRaw() {
  if (family_ == AF_INET6) {
    int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) return -errno;
    SetCommonOptions(fd, sendBuffer_, receiveBuffer_, timestamps_);
    // The kernel makes the ICMPv6 checksum on a raw ICMPv6 socket (over the pseudo
    // header it alone knows in full); the filter keeps out every other type, the
    // neighbour discovery of the link and our own requests on loopback included.
    SetTypeFilter(fd, true, receiving_.load(std::memory_order_relaxed));
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    processId_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
    kernelFilter_ = AttachDatagramFilter6(fd, ProcessId(), identifier_.load(std::memory_order_relaxed));
    kernelIdentifier_ = 0;
    return fd;
  }
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -errno;
  SetCommonOptions(fd, sendBuffer_, receiveBuffer_, timestamps_);
  SetTypeFilter(fd, false, receiving_.load(std::memory_order_relaxed));
  processId_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  kernelFilter_ = AttachDatagramFilter(fd, ProcessId(), identifier_.load(std::memory_order_relaxed));
  kernelIdentifier_ = 0;
  return fd;
}

// Returns the configured socket, or -errno.
int IcmpSocket::OpenDatagram() {
  if (family_ == AF_INET6) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) return -errno;
    SetCommonOptions(fd, sendBuffer_, receiveBuffer_, timestamps_);
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t len = sizeof any;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &len) == 0) {
      kernelIdentifier_ = ntohs(any.sin6_port);
    }
    processId_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
    kernelFilter_ = AttachMessageFilter(fd, ProcessId(), ICMP6_ECHO_REPLY);
    errorsQueued_ = false;
    return fd;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -errno;
  SetCommonOptions(fd, sendBuffer_, receiveBuffer_, timestamps_);
  int on = 1;
  // The reply's TTL comes beside the message, and the reports about our requests
  // (time exceeded, unreachable) go to the error queue instead of being lost.
  setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  // Binding now gives the socket its identifier at once rather than at the first send.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t len = sizeof any;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&any), &len) == 0) {
    kernelIdentifier_ = ntohs(any.sin_port);
  }
  processId_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  kernelFilter_ = AttachMessageFilter(fd, ProcessId(), ICMP_ECHOREPLY);
  errorsQueued_ = false;
  return fd;
}

void IcmpSocket::Close() {
  int fd = fd_.exchange(-1, std::memory_order_acq_rel);
  transport_.store(IcmpTransport::kNone, std::memory_order_release);
  if (fd >= 0) close(fd);
}

void IcmpSocket::SetIdentifier(uint16_t identifier) {
  identifier_.store(identifier, std::memory_order_relaxed);
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0 || Transport() != IcmpTransport::kRaw) return;
  if (family_ == AF_INET6) {
    kernelFilter_ = AttachDatagramFilter6(fd, ProcessId(), identifier);
  } else {
    kernelFilter_ = AttachDatagramFilter(fd, ProcessId(), identifier);
  }
}

void IcmpSocket::SetReceiving(bool receiving) {
  receiving_.store(receiving, std::memory_order_relaxed);
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0 && Transport() == IcmpTransport::kRaw) SetTypeFilter(fd, family_ == AF_INET6, receiving);
}

std::string IcmpSocket::ErrorText() const {
  std::lock_guard lock(errorLock_);
  return errorText_;
}

std::string IcmpSocket::RawStatus() const {
  std::lock_guard lock(errorLock_);
  return rawStatus_;
}

std::string IcmpSocket::DatagramStatus() const {
  std::lock_guard lock(errorLock_);
  return datagramStatus_;
}

bool IcmpSocket::ReceiveQueueFill(int* queued, int* capacity) const {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return false;
  uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof meminfo;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &len) != 0 || len <= SK_MEMINFO_RCVBUF * sizeof(uint32_t)) {
    return false;
  }
  *queued = static_cast<int>(meminfo[SK_MEMINFO_RMEM_ALLOC]);
  *capacity = static_cast<int>(meminfo[SK_MEMINFO_RCVBUF]);
  return true;
}

uint32_t IcmpSocket::KernelDrops() const {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0 && Transport() == IcmpTransport::kDatagram) {
    uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof meminfo;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &len) == 0 && len > SK_MEMINFO_DROPS * sizeof(uint32_t)) {
      return meminfo[SK_MEMINFO_DROPS];
    }
  }
  return kernelDrops_.load(std::memory_order_relaxed);
}

void IcmpSocket::SizeBuffersFor(uint32_t hosts) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  int64_t want = static_cast<int64_t>(hosts) * kIcmpBufferBytesPerHost;
  want = std::min<int64_t>(want, bufferLimit_.load(std::memory_order_relaxed));
  int asked = bufferAsked_.load(std::memory_order_relaxed);
  if (want <= asked || !bufferAsked_.compare_exchange_strong(asked, static_cast<int>(want))) return;
  sendBuffer_.store(SetBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, static_cast<int>(want)), std::memory_order_relaxed);
  receiveBuffer_.store(SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, static_cast<int>(want)), std::memory_order_relaxed);
}

void IcmpSocket::MarkReadUntil(Tick tick) {
  readUntil_.store(tick, std::memory_order_seq_cst);
  readerMarks_.store(true, std::memory_order_release);
}

bool IcmpSocket::ReadUntil(Tick* tick) {
  if (!readerMarks_.load(std::memory_order_acquire)) return false;
  *tick = readUntil_.load(std::memory_order_seq_cst);
  int fd = fd_.load(std::memory_order_acquire);
  uint32_t epoch = waitEpoch_.load(std::memory_order_seq_cst);
  if (fd < 0 || (epoch & 1) == 0) return true;
  // The reader waits on a socket it found empty. If nothing is queued now and it has
  // not woken meanwhile, every message that arrived before `now` has been handled.
  Tick now = GetTickCount();
  char probe;
  ssize_t queued = recv(fd, &probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
  if (queued < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitEpoch_.load(std::memory_order_seq_cst) == epoch &&
      TickBefore(*tick, now)) {
    *tick = now;
  }
  return true;
}

void IcmpSocket::LimitBuffers(int bytes) {
  bufferLimit_.store(bytes, std::memory_order_relaxed);
  bufferAsked_.store(bytes, std::memory_order_relaxed);
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &len) == 0) sendBuffer_.store(granted);
  len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0) receiveBuffer_.store(granted);
}

void IcmpSocket::CountSendFailure(int err) {
  lastSendErrno_.store(err, std::memory_order_relaxed);
  sendFailures_.fetch_add(1, std::memory_order_relaxed);
}

long IcmpSocket::SendTo(const uint8_t* data, size_t length, uint32_t ipAddress) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ipAddress;
  return SendMessage(data, length, &to, sizeof to);
}

long IcmpSocket::SendTo6(const uint8_t* data, size_t length, const Ip6Address& address) {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, address.bytes.data(), 16);
  return SendMessage(data, length, &to, sizeof to);
}

long IcmpSocket::SendMessage(const uint8_t* data, size_t length, const void* toAddress, unsigned toLength) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    CountSendFailure(EBADF);
    return -1;
  }
  const sockaddr* to = static_cast<const sockaddr*>(toAddress);
  // Never block the probe pass: a full send buffer (for example packets queued for
  // neighbours that do not answer) makes this one request fail and time out.
  ssize_t n = sendto(fd, data, length, MSG_DONTWAIT, to, toLength);
  // On the ping socket an error report about an earlier request (time exceeded,
  // unreachable) leaves its error pending on the socket, and the next send, to
  // whichever host, fails with it; the failing call clears it, while the report
  // itself waits in the error queue for the receiver. This request never left, so it
  // goes again. A send that fails for its own reason (no route) fails each time.
  for (int again = 0; n < 0 && again < kReportErrorRetries && IsReportError(errno) &&
                      transport_.load(std::memory_order_relaxed) == IcmpTransport::kDatagram;
       ++again) {
    n = sendto(fd, data, length, MSG_DONTWAIT, to, toLength);
  }
  if (n < 0) {
    CountSendFailure(errno);
    return -1;
  }
  return static_cast<long>(n);
}

int IcmpSocket::Receive(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info, bool wait) {
  info = IcmpReceiveInfo{};
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  const bool datagram = Transport() == IcmpTransport::kDatagram;
  const bool ipv6 = family_ == AF_INET6;
  info.withIpHeader = !datagram && !ipv6;
  info.ipv6 = ipv6;
  info.pingSocket = datagram;
  // Reports still queued go first: each costs one read, and a report that waits in
  // the queue while its request times out is of no use.
  if (datagram && errorsQueued_) {
    int n = ReceiveError(buffer, capacity, info);
    if (n > 0) return n;
  }
  sockaddr_in6 from{};
  iovec iov{buffer, capacity};
  msghdr msg = SingleMessage(from, iov, control_, sizeof control_);
  // What is queued is taken first. An empty socket means that everything which
  // arrived before this read began has been handled; the wait that follows is marked,
  // so that the probe pass can tell a reader that has caught up from one that lags.
  Tick before = GetTickCount();
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!AwaitData(fd, before, wait)) return 0;
    if (datagram && errorsQueued_) {
      int e = ReceiveError(buffer, capacity, info);
      if (e > 0) return e;
    }
    msg.msg_namelen = sizeof from;
    msg.msg_controllen = sizeof control_;
    n = recvmsg(fd, &msg, MSG_DONTWAIT);
  }
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    // On the ping socket a report in the error queue makes the next read fail with
    // the report's error (EHOSTUNREACH for time exceeded, ...): read the report.
    if (!datagram) return -1;
    errorsQueued_ = true;
    int e = ReceiveError(buffer, capacity, info);
    return e > 0 ? e : 0;
  }
  ReadControl(msg, info, kernelDrops_);
  if (datagram || ipv6) ReadSource(from, info);
  return static_cast<int>(n);
}

bool IcmpSocket::AwaitData(int fd, Tick before, bool wait) {
  MarkReadUntil(before);
  if (!wait) return false;
  pollfd p{fd, POLLIN, 0};
  waitEpoch_.fetch_add(1, std::memory_order_seq_cst);
  int ready = poll(&p, 1, static_cast<int>(kIcmpReceiveTimeoutMs));
  waitEpoch_.fetch_add(1, std::memory_order_seq_cst);
  // POLLERR: reports wait in the error queue (the ping socket's way of handing them
  // over). A send may have taken their pending error, so no read of the data queue
  // would fail and lead to them: they are read from the queue itself, now.
  if (ready > 0 && (p.revents & POLLERR) != 0 && Transport() == IcmpTransport::kDatagram) errorsQueued_ = true;
  return ready > 0;
}

int IcmpSocket::ReceiveBatch(IcmpBatchMessage* out, size_t capacity, bool wait) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  capacity = std::min(capacity, kIcmpBatchMessages);
  if (capacity == 0) return 0;
  const bool datagram = Transport() == IcmpTransport::kDatagram;
  BatchSpace& b = *batch_;
  // A report in the error queue comes alone; it goes before the replies, as in Receive.
  auto takeReport = [&]() -> int {
    out[0] = IcmpBatchMessage{};
    int e = ReceiveError(b.slots[0], kIcmpBatchSlotBytes, out[0].info);
    if (e <= 0) return 0;
    out[0].data = b.slots[0];
    out[0].length = static_cast<size_t>(e);
    return 1;
  };
  if (datagram && errorsQueued_ && takeReport() > 0) return 1;
  b.Arm(capacity);
  // As in Receive: an empty socket marks everything before this read as handled, and
  // the wait that follows is marked for the probe pass.
  Tick before = GetTickCount();
  int n = recvmmsg(fd, b.headers, static_cast<unsigned>(capacity), MSG_DONTWAIT, nullptr);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!AwaitData(fd, before, wait)) return 0;
    if (datagram && errorsQueued_ && takeReport() > 0) return 1;
    b.Arm(capacity);
    n = recvmmsg(fd, b.headers, static_cast<unsigned>(capacity), MSG_DONTWAIT, nullptr);
  }
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    // The ping socket's pending report fails the read with its error: read the report.
    if (!datagram) return -1;
    errorsQueued_ = true;
    return takeReport();
  }
  const bool ipv6 = family_ == AF_INET6;
  for (int i = 0; i < n; ++i) {
    IcmpBatchMessage& m = out[i];
    m = IcmpBatchMessage{};
    m.info.withIpHeader = !datagram && !ipv6;
    m.info.ipv6 = ipv6;
    m.info.pingSocket = datagram;
    msghdr& h = b.headers[i].msg_hdr;
    ReadControl(h, m.info, kernelDrops_);
    if (datagram || ipv6) ReadSource(b.from[i], m.info);
    m.data = b.slots[i];
    // Without MSG_TRUNC asked for, msg_len is what was copied: never past the slot.
    m.length = std::min<size_t>(b.headers[i].msg_len, kIcmpBatchSlotBytes);
    m.truncated = (h.msg_flags & MSG_TRUNC) != 0;
  }
  return n;
}

int IcmpSocket::ReceiveError(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info) {
  int fd = fd_.load(std::memory_order_acquire);
  sockaddr_in6 about{};
  iovec iov{buffer, capacity};
  msghdr msg = SingleMessage(about, iov, control_, sizeof control_);
  ssize_t n = recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n <= 0) {
    errorsQueued_ = false;
    return 0;
  }
  info = IcmpReceiveInfo{};
  info.withIpHeader = false;
  info.errorReport = true;
  info.ipv6 = family_ == AF_INET6;
  info.pingSocket = true;
  ReadControl(msg, info, kernelDrops_);
  // The report's own IP header carried the router's TTL: it says nothing of the host.
  info.hasTtl = false;
  info.ttl = 0;
  ReadSource(about, info);  // where the request it quotes was going
  return static_cast<int>(n);
}

IcmpTransportCheck CheckIcmpTransports(int family) {
  IcmpTransportCheck check;
  {
    IcmpSocket raw(family);
    check.rawOpens = raw.Open(IcmpTransportChoice::kRawOnly) == kIcmpOpened;
    check.rawStatus = raw.RawStatus();
  }
  IcmpSocket datagram(family);
  check.datagramOpens = datagram.Open(IcmpTransportChoice::kDatagramOnly) == kIcmpOpened;
  check.datagramStatus = datagram.DatagramStatus();
  if (!check.rawOpens && !check.datagramOpens) {
    IcmpSocket either(family);
    either.Open();
    check.errorText = either.ErrorText();
  }
  return check;
}

std::vector<std::shared_ptr<IcmpSocket>> OpenMoreSockets(const IcmpSocket& first, uint32_t count) {
  std::vector<std::shared_ptr<IcmpSocket>> more;
  if (!first.IsOpen()) return more;
  const IcmpTransportChoice choice =
      first.Transport() == IcmpTransport::kRaw ? IcmpTransportChoice::kRawOnly : IcmpTransportChoice::kDatagramOnly;
  for (uint32_t k = 1; k <= count; ++k) {
    auto socket = std::make_shared<IcmpSocket>(first.Family());
    socket->SetIdentifier(static_cast<uint16_t>(k));
    socket->SetReceiving(false);
    if (socket->Open(choice) != kIcmpOpened) break;
    more.push_back(std::move(socket));
  }
  return more;
}

uint32_t CoresAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

int64_t ReceiveStampNs(const IcmpReceiveInfo& info) {
  if (!info.hasKernelTime || TickClock::IsFrozen()) return StampNs();
  return static_cast<int64_t>(info.kernelTime.tv_sec) * 1000000000 + info.kernelTime.tv_nsec;
}

ReceiveClock ReadReceiveClock() {
  ReceiveClock clock;
  clock.now = GetTickCount();
  clock_gettime(CLOCK_REALTIME, &clock.real);
  return clock;
}

Tick ReceiveTick(const IcmpReceiveInfo& info, const ReceiveClock& clock) {
  const Tick now = clock.now;
  if (!info.hasKernelTime || TickClock::IsFrozen()) return now;
  const timespec& real = clock.real;
  int64_t ageNs = (static_cast<int64_t>(real.tv_sec) - info.kernelTime.tv_sec) * 1000000000LL +
                  (static_cast<int64_t>(real.tv_nsec) - info.kernelTime.tv_nsec);
  // A wall clock stepped between arrival and reading gives a nonsense age: then the
  // datagram is timed on reading, as without a kernel time.
  if (ageNs <= 0 || ageNs > 60LL * 1000000000LL) return now;
  return now - static_cast<Tick>(ageNs / 1000000);
}

}  // namespace hw
