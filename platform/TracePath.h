#pragma once
// The routers on the path to an IPv4 address, found as traceroute finds them: echo
// requests over a raw ICMP socket with a time-to-live of 1, 2, 3, ...; the router where
// a request's time runs out answers with "time exceeded", which names it. Needs what
// the raw socket needs (root or CAP_NET_RAW). Blocks the calling thread.
#include <cstdint>
#include <string>
#include <vector>

namespace hw {

struct PathHop {
  uint32_t address = 0;  // network byte order; 0: no answer at this distance
};

// Up to maxHops hops toward address (network order), waiting waitMs for each. The
// destination, once it answers, is the last hop. false when the socket cannot be
// opened or used, with the system's words in *error.
bool TracePath(uint32_t address, int maxHops, int waitMs, std::vector<PathHop>* hops, std::string* error = nullptr);

}  // namespace hw
