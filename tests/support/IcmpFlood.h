#pragma once
// Hostile ICMP for the tests and load runs that check what a stranger on the network
// can do to the prober: raw sockets opened inside a namespace of the test's own, a
// flood of foreign datagrams at a bounded rate, and single forged datagrams.
#include <atomic>
#include <cstdint>
#include <vector>

#include "tests/support/Netns.h"

namespace hw::test {

// A raw ICMP socket that lives in `ns` (the calling thread returns to its own
// namespace); -1 when it cannot be made.
int OpenRawIcmpIn(const Netns& ns);

// The ICMP message with its checksum (offset 2) filled in.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> icmp);

// Foreign ICMP as other programs' pings and a noisy network produce it: echo replies
// with identifier 0, sequence numbers below `slots` and another process id than
// `notPid`, destination-unreachable reports, and time-exceeded reports quoting echo
// requests of another process. Every message has a valid checksum.
std::vector<std::vector<uint8_t>> ForeignIcmp(uint32_t slots, uint32_t notPid);

// Sends `messages` round-robin through fd to `to` (network order), perSecond in all
// (0: as fast as the socket takes them), until `seconds` have passed or *stop is set.
// Returns the number of datagrams the kernel accepted.
uint64_t SendPaced(int fd, uint32_t to, const std::vector<std::vector<uint8_t>>& messages, uint32_t perSecond,
                   double seconds, const std::atomic<bool>* stop = nullptr);

// Sends one ICMP message through fd to `to`; true when the kernel took it.
bool SendIcmp(int fd, uint32_t to, const std::vector<uint8_t>& icmp);

}  // namespace hw::test
