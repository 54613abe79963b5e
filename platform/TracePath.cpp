/*
 * Finds the routers on the way to an IPv4 address by sending one ICMP echo request per TTL,
 * starting at 1, and waiting for its answer before sending the next. A router at which the TTL
 * runs out answers with an error that quotes the request; the target answers with an echo reply,
 * which ends the trace. Entry i of hops thus belongs to TTL i + 1, and a hop that stays silent for
 * waitMs still gets its entry. The result is true even if the target was never reached; false
 * means that a socket call failed, and hops then holds what was found before.
 */
#include "platform/TracePath.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hw {
namespace {

uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2 != 0) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

bool Fail(std::string* error, const char* what) {
  if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
  return false;
}

// Whether an ICMP header at p (8 bytes at least) is our echo of this sequence.
bool OurEcho(const uint8_t* p, uint16_t id, uint16_t seq) {
  return (p[4] << 8 | p[5]) == id && (p[6] << 8 | p[7]) == seq;
}

}  // namespace

bool TracePath(uint32_t address, int maxHops, int waitMs, std::vector<PathHop>* hops, std::string* error) {
  hops->clear();
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return Fail(error, "raw ICMP socket");
  // A raw ICMP socket also receives answers meant for other programs, so replies are matched by
  // this id.
  const uint16_t id = static_cast<uint16_t>(getpid() ^ 0x5A5A);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  for (int ttl = 1; ttl <= maxHops; ++ttl) {
    if (setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      close(fd);
      return Fail(error, "IP_TTL");
    }
    // With the TTL as sequence number, a late answer to an earlier request is not taken for this
    // hop's.
    const uint16_t seq = static_cast<uint16_t>(ttl);
    uint8_t request[16] = {8,
                           0,
                           0,
                           0,
                           static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(id),
                           static_cast<uint8_t>(seq >> 8),
                           static_cast<uint8_t>(seq)};
    // The checksum's own bytes must still be 0 here. For id 0x1234 and sequence 1 the words add up
    // to 0x1A35, which gives 0xE5CA.
    const uint16_t sum = Checksum(request, sizeof request);
    request[2] = static_cast<uint8_t>(sum >> 8);
    request[3] = static_cast<uint8_t>(sum);
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      close(fd);
      return Fail(error, "sendto");
    }
    PathHop hop;
    bool reached = false;
    // The deadline is fixed once per hop, so unrelated ICMP traffic cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (hop.address == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buf[1500];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 20) continue;
      // Raw IPv4 sockets deliver the IP header too; its low four bits count 32-bit words, so 5
      // means 20 bytes and 6 means 24.
      const size_t ihl = static_cast<size_t>(buf[0] & 15) * 4;
      if (static_cast<size_t>(n) < ihl + 8) continue;
      const uint8_t* icmp = buf + ihl;
      if (icmp[0] == 0 && from.sin_addr.s_addr == address && OurEcho(icmp, id, seq)) {
        hop.address = address;
        reached = true;
      } else if (icmp[0] == 11 && static_cast<size_t>(n) >= ihl + 8 + 20 + 8) {
        // The quoted request: its IP header, then its first 8 bytes.
        const uint8_t* inner = icmp + 8;
        const size_t innerIhl = static_cast<size_t>(inner[0] & 15) * 4;
        // Options in the quoted header push the echo header further back, so the length is checked
        // again: with a 20-byte outer header, 56 bytes suffice for a plain quote, but a 24-byte
        // inner header needs 60.
        if (static_cast<size_t>(n) >= ihl + 8 + innerIhl + 8 && OurEcho(inner + innerIhl, id, seq))
          hop.address = from.sin_addr.s_addr;
      }
    }
    hops->push_back(hop);
    if (reached) break;
  }
  close(fd);
  return true;
}

}  // namespace hw
