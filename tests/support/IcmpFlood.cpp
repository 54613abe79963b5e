#include "tests/support/IcmpFlood.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hw::test {
namespace {

uint16_t Checksum(const std::vector<uint8_t>& m) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < m.size(); i += 2) sum += static_cast<uint32_t>(m[i] | (m[i + 1] << 8));
  if (m.size() % 2) sum += m.back();
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int OpenRawIcmpIn(const Netns& ns) {
  auto inside = ns.Enter();
  if (!inside->ok()) return -1;
  return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

std::vector<uint8_t> WithChecksum(std::vector<uint8_t> icmp) {
  icmp[2] = icmp[3] = 0;
  uint16_t c = Checksum(icmp);
  icmp[2] = static_cast<uint8_t>(c);
  icmp[3] = static_cast<uint8_t>(c >> 8);
  return icmp;
}

std::vector<std::vector<uint8_t>> ForeignIcmp(uint32_t slots, uint32_t notPid) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t x = 0x9E3779B9u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (uint32_t i = 0; i < 96; ++i) {
    uint32_t pid = next();
    if (pid == notPid) ++pid;
    uint32_t seq = slots == 0 ? 0 : i % slots;
    std::vector<uint8_t> m;
    switch (i % 3) {
      case 0:  // another program's echo reply, in our identifier and sequence space
        m = {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8)};
        m.resize(20);
        Put32(m, 8, pid);
        Put32(m, 12, next());
        Put32(m, 16, next());
        break;
      case 1:  // destination unreachable about something else
        m = {3, 1, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0};
        m.resize(36);
        Put32(m, 20, next());
        Put32(m, 24, next());
        break;
      default:  // time exceeded quoting another process's echo request
        m = {11, 0, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 48, 0, 0, 0, 0, 1, 1, 0, 0};
        m.resize(48);
        Put32(m, 20, next());
        Put32(m, 24, next());
        m[28] = 8;
        m[34] = static_cast<uint8_t>(seq);
        m[35] = static_cast<uint8_t>(seq >> 8);
        Put32(m, 36, pid);
        Put32(m, 40, next());
        Put32(m, 44, next());
        break;
    }
    out.push_back(WithChecksum(std::move(m)));
  }
  return out;
}

uint64_t SendPaced(int fd, uint32_t to, const std::vector<std::vector<uint8_t>>& messages, uint32_t perSecond,
                   double seconds, const std::atomic<bool>* stop) {
  if (messages.empty()) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to;
  constexpr size_t kBatch = 64;
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> batch(kBatch);
  const double start = Now();
  uint64_t sent = 0;
  size_t next = 0;
  for (;;) {
    const double elapsed = Now() - start;
    if (elapsed >= seconds || (stop != nullptr && stop->load())) break;
    size_t n = kBatch;
    if (perSecond != 0) {
      const double due = elapsed * perSecond - static_cast<double>(sent);
      if (due < 1) {
        usleep(200);
        continue;
      }
      n = std::min(kBatch, static_cast<size_t>(due));
    }
    for (size_t i = 0; i < n; ++i) {
      const std::vector<uint8_t>& m = messages[(next + i) % messages.size()];
      iov[i] = {const_cast<uint8_t*>(m.data()), m.size()};
      batch[i] = {};
      batch[i].msg_hdr.msg_name = &address;
      batch[i].msg_hdr.msg_namelen = sizeof address;
      batch[i].msg_hdr.msg_iov = &iov[i];
      batch[i].msg_hdr.msg_iovlen = 1;
    }
    int done = sendmmsg(fd, batch.data(), static_cast<unsigned>(n), 0);
    if (done < 0) {
      if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
      break;
    }
    sent += static_cast<uint64_t>(done);
    next = (next + static_cast<size_t>(done)) % messages.size();
  }
  return sent;
}

bool SendIcmp(int fd, uint32_t to, const std::vector<uint8_t>& icmp) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to;
  return sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
         static_cast<ssize_t>(icmp.size());
}

}  // namespace hw::test
