// What batching the echo requests (sendmmsg) saves over one sendto each, and how far a
// stamp taken just before a batch lies from the moment the kernel sends each of its
// requests (its software transmit timestamp, SO_TIMESTAMPING from the error queue).
//
//   build/bench/icmp_send_batch_load [REQUESTS] [ROUNDS] [loopback|veth]
//
// Runs as root in a network namespace of its own (unshare). loopback: the requests go
// to 127.0.0.1 upwards over a raw ICMP socket that takes in nothing (its ICMP type
// filter blocks every type), so each request costs its send and the kernel's reply and
// nothing else. veth: they go to 10.9.0.2 over a veth pair of the namespace, to a
// neighbour whose address no end has, so the far end drops each at once: the request
// costs its send alone, as to a host on a real network. For each batch size (1 is sendto) it prints the thread's CPU
// time per request (median of ROUNDS rounds, and the spread), and with transmit timestamps on, the error of the stamp
// taken before the batch: the 99th percentile and the largest.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/if.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "probe/EchoPacket.h"

namespace {

int64_t Ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

bool overVeth = false;

struct Requests {
  std::vector<std::array<uint8_t, hw::kEchoMinimum>> bytes;
  std::vector<sockaddr_in> to;
  explicit Requests(size_t n) : bytes(n), to(n) {
    for (size_t i = 0; i < n; ++i) {
      auto& b = bytes[i];
      b.fill(0);
      b[0] = hw::kIcmpEchoRequest;
      b[6] = static_cast<uint8_t>(i);
      b[7] = static_cast<uint8_t>(i >> 8);
      uint16_t sum = hw::InternetChecksum(b.data(), b.size());
      b[2] = static_cast<uint8_t>(sum);
      b[3] = static_cast<uint8_t>(sum >> 8);
      to[i] = sockaddr_in{};
      to[i].sin_family = AF_INET;
      to[i].sin_addr.s_addr = overVeth ? htonl(0x0A090002u) : htonl(0x7F000001u + static_cast<uint32_t>(i % 65000));
    }
  }
};

// Sends every request in batches of `batch` (1: sendto each); returns CPU ns per request.
// With stamps, before[i] is the realtime stamp taken before request i's batch.
double SendAll(int fd, Requests& r, size_t batch, std::vector<int64_t>* before) {
  const size_t n = r.bytes.size();
  std::vector<mmsghdr> headers(batch);
  std::vector<iovec> iov(batch);
  const int64_t cpu0 = Ns(CLOCK_THREAD_CPUTIME_ID);
  for (size_t i = 0; i < n; i += batch) {
    const size_t m = std::min(batch, n - i);
    if (before != nullptr) {
      const int64_t t = Ns(CLOCK_REALTIME);
      for (size_t j = 0; j < m; ++j) (*before)[i + j] = t;
    }
    if (batch == 1) {
      if (sendto(fd, r.bytes[i].data(), r.bytes[i].size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&r.to[i]),
                 sizeof r.to[i]) < 0) {
        std::fprintf(stderr, "sendto: %s\n", std::strerror(errno));
        std::exit(1);
      }
      continue;
    }
    for (size_t j = 0; j < m; ++j) {
      iov[j] = iovec{r.bytes[i + j].data(), r.bytes[i + j].size()};
      headers[j] = mmsghdr{};
      headers[j].msg_hdr.msg_name = &r.to[i + j];
      headers[j].msg_hdr.msg_namelen = sizeof r.to[i + j];
      headers[j].msg_hdr.msg_iov = &iov[j];
      headers[j].msg_hdr.msg_iovlen = 1;
    }
    size_t done = 0;
    while (done < m) {
      int sent = sendmmsg(fd, headers.data() + done, static_cast<unsigned>(m - done), MSG_DONTWAIT);
      if (sent <= 0) {
        std::fprintf(stderr, "sendmmsg: %s\n", std::strerror(errno));
        std::exit(1);
      }
      done += static_cast<size_t>(sent);
    }
  }
  return static_cast<double>(Ns(CLOCK_THREAD_CPUTIME_ID) - cpu0) / static_cast<double>(n);
}

// Reads the transmit stamps of the error queue: stamp[id] for the id-th request sent
// since the option was set.
void ReadStamps(int fd, std::vector<int64_t>& stamp) {
  char control[256];
  char data[64];
  for (;;) {
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    int64_t ts = -1;
    int64_t id = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
        scm_timestamping t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        ts = static_cast<int64_t>(t.ts[0].tv_sec) * 1000000000 + t.ts[0].tv_nsec;
      } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
        sock_extended_err e{};
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        if (e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) id = e.ee_data;
      }
    }
    if (ts >= 0 && id >= 0 && static_cast<size_t>(id) < stamp.size()) stamp[static_cast<size_t>(id)] = ts;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  overVeth = argc > 3 && std::strcmp(argv[3], "veth") == 0;
  if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
    std::fprintf(stderr, "needs root: a network namespace of its own (%s)\n", std::strerror(errno));
    return 1;
  }
  if (overVeth && std::system("ip link add hwb0 type veth peer name hwb1 && ip addr add 10.9.0.1/24 dev hwb0 && "
                              "ip link set hwb0 up && ip link set hwb1 up && "
                              "ip neigh replace 10.9.0.2 lladdr 02:00:00:00:00:02 dev hwb0 nud permanent") != 0) {
    std::fprintf(stderr, "the veth pair could not be made\n");
    return 1;
  }
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::fprintf(stderr, "raw socket: %s\n", std::strerror(errno));
    return 1;
  }
  icmp_filter none{~0u};  // takes in nothing: the replies cost no copy for it
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &none, sizeof none);
  int big = 64 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  Requests r(requests);
  std::printf("%zu requests a round, %d rounds, %s in a namespace of its own\n", requests, rounds,
              overVeth ? "a veth pair" : "loopback");
  std::printf("batch  CPU ns/request (median, min-max)   stamp before the batch: error p99 / max (µs)\n");
  const size_t batches[] = {1, 4, 8, 16, 32, 64};
  for (size_t batch : batches) {
    std::vector<double> cpu;
    for (int k = 0; k < rounds; ++k) cpu.push_back(SendAll(fd, r, batch, nullptr));
    std::sort(cpu.begin(), cpu.end());
    // The stamps' error, in a round of its own (the time stamps cost the kernel a
    // report per request).
    int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                SOF_TIMESTAMPING_OPT_TSONLY;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags);  // the ids start at 0 again
    std::vector<int64_t> before(requests, 0), stamp(requests, -1);
    const size_t part = 2000;  // read the reports often enough that the queue holds them
    Requests chunk(part);
    for (size_t i = 0; i < requests; i += part) {
      std::vector<int64_t> b(part, 0);
      SendAll(fd, chunk, batch, &b);
      std::vector<int64_t> s(i + part, -1);
      ReadStamps(fd, s);
      for (size_t j = 0; j < part && i + j < requests; ++j) {
        before[i + j] = b[j];
        stamp[i + j] = s[i + j];
      }
    }
    int off = 0;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof off);
    ReadStamps(fd, stamp);
    std::vector<int64_t> error;
    for (size_t i = 0; i < requests; ++i) {
      if (stamp[i] >= 0) error.push_back(stamp[i] - before[i]);
    }
    std::sort(error.begin(), error.end());
    double p99 = error.empty() ? 0 : error[error.size() * 99 / 100] / 1000.0;
    double max = error.empty() ? 0 : error.back() / 1000.0;
    std::printf("%5zu  %7.0f (%.0f-%.0f)                      %6.1f / %6.1f  (%zu stamps)\n", batch,
                cpu[cpu.size() / 2], cpu.front(), cpu.back(), p99, max, error.size());
  }
  close(fd);
  return 0;
}
