#include "platform/IcmpSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
int SetBuffer(int fd, int forceOption, int plainOption) {
  int want = kIcmpBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, forceOption, &want, sizeof want) != 0) {
    setsockopt(fd, SOL_SOCKET, plainOption, &want, sizeof want);
  }
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, plainOption, &granted, &len) != 0) return 0;
  return granted;
}

// The kernel runs this on every ICMP datagram before it is queued for the receiver
// (a classic BPF program; the datagram starts with its IP header). It passes only
// what the receiver can match: echo replies with identifier 0 that carry this
// process's id at data offset 0, and time-exceeded reports that quote such an echo
// request. Everything else, a flood of other programs' replies or of reports about
// other traffic included, is dropped in the kernel and never costs the receiver a read
// nor room in the receive buffer that real replies need.
bool AttachDatagramFilter(int fd, uint32_t processId) {
  // The id as a big-endian word load reads it: it is stored little-endian.
  const uint32_t pid = __builtin_bswap32(processId);
  sock_filter program[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                          // 0: X = IP header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                           // 1: A = ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 4),       // 2: echo reply?
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                           // 3: identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 13),                   // 4: 0, else drop
      BPF_STMT(BPF_LD | BPF_W | BPF_IND, 8),                           // 5: first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 10, 11),                // 6: ours: pass
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 0, 10),  // 7: time exceeded?
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                           // 8: quoted IP header:
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),                       // 9:   its length
      BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                          // 10:
      BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                          // 11:  plus ours
      BPF_STMT(BPF_MISC | BPF_TAX, 0),                                 // 12: X = quoted request - 8
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                           // 13: quoted type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO, 0, 3),            // 14: echo request?
      BPF_STMT(BPF_LD | BPF_W | BPF_IND, 16),                          // 15: its first data word
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, 1),                  // 16: ours: pass
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                          // 17: pass whole
      BPF_STMT(BPF_RET | BPF_K, 0),                                    // 18: drop
  };
  sock_fprog fprog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) == 0;
}

}  // namespace

IcmpSocket::IcmpSocket() = default;

IcmpSocket::~IcmpSocket() { Close(); }

int IcmpSocket::Open() {
  if (IsOpen()) return kIcmpOpened;
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    int err = errno;
    std::lock_guard lock(errorLock_);
    if (err == EPERM || err == EACCES) {
      errorText_ = "no permission for ICMP: run as root or grant CAP_NET_RAW";
      return kIcmpNoPermission;
    }
    errorText_ = "cannot open the ICMP socket: " + SystemText(err);
    return kIcmpOpenFailed;
  }
  // The receive timeout bounds how long Stop takes to reach the receiver.
  timeval tv{};
  tv.tv_sec = kIcmpReceiveTimeoutMs / 1000;
  tv.tv_usec = (kIcmpReceiveTimeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The default receive buffer holds only a few hundred small replies; a pass over
  // thousands of hosts answering at once needs far more.
  sendBuffer_ = SetBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
  receiveBuffer_ = SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
  // A raw ICMP socket otherwise also receives every echo request the machine sees,
  // our own on loopback included. Set bits are the types filtered out.
  icmp_filter filter{};
  filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED));
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  int on = 1;
  timestamps_ = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  processId_.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
  kernelFilter_ = AttachDatagramFilter(fd, ProcessId());
  {
    std::lock_guard lock(errorLock_);
    errorText_.clear();
  }
  fd_.store(fd, std::memory_order_release);
  return kIcmpOpened;
}

void IcmpSocket::Close() {
  int fd = fd_.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) close(fd);
}

std::string IcmpSocket::ErrorText() const {
  std::lock_guard lock(errorLock_);
  return errorText_;
}

void IcmpSocket::CountSendFailure(int err) {
  lastSendErrno_.store(err, std::memory_order_relaxed);
  sendFailures_.fetch_add(1, std::memory_order_relaxed);
}

long IcmpSocket::SendTo(const uint8_t* data, size_t length, uint32_t ipAddress) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    CountSendFailure(EBADF);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ipAddress;
  // Never block the probe pass: a full send buffer (for example packets queued for
  // neighbours that do not answer) makes this one request fail and time out.
  ssize_t n = sendto(fd, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0) {
    CountSendFailure(errno);
    return -1;
  }
  return static_cast<long>(n);
}

int IcmpSocket::Receive(uint8_t* buffer, size_t capacity, IcmpReceiveInfo& info) {
  info.hasKernelTime = false;
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  iovec iov{buffer, capacity};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control_;
  msg.msg_controllen = sizeof control_;
  ssize_t n = recvmsg(fd, &msg, 0);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      std::memcpy(&info.kernelTime, CMSG_DATA(c), sizeof(timespec));
      info.hasKernelTime = true;
    } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      uint32_t drops = 0;
      std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
      kernelDrops_.store(drops, std::memory_order_relaxed);
    }
  }
  return static_cast<int>(n);
}

Tick ReceiveTick(const IcmpReceiveInfo& info) {
  Tick now = GetTickCount();
  if (!info.hasKernelTime || TickClock::IsFrozen()) return now;
  timespec real{};
  clock_gettime(CLOCK_REALTIME, &real);
  int64_t ageNs = (static_cast<int64_t>(real.tv_sec) - info.kernelTime.tv_sec) * 1000000000LL +
                  (static_cast<int64_t>(real.tv_nsec) - info.kernelTime.tv_nsec);
  // A wall clock stepped between arrival and reading gives a nonsense age: then the
  // datagram is timed on reading, as without a kernel time.
  if (ageNs <= 0 || ageNs > 60LL * 1000000000LL) return now;
  return now - static_cast<Tick>(ageNs / 1000000);
}

}  // namespace hw
