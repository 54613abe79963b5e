#pragma once
// Shares of the host list across machines: with hostShare K/N, N instances that load the
// same configuration each probe only the hosts that rendezvous hashing gives to their
// share. Every host's key (its address as typed, or its host name) is scored against
// each share and goes to the highest score, so going from N to N+1 shares moves only
// the hosts that the new share wins, about 1/(N+1) of them, and every machine computes
// the same split without talking to the others. The hash is our own (FNV-1a, then a
// 64-bit mix per share), never the library's, so that it is the same on every build.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/HostRecord.h"

namespace hw {

inline constexpr uint32_t kMaxHostShares = 1000;

// "K/N" with 1 <= K <= N <= kMaxHostShares; false, with the reason in *error, else.
bool ParseHostShare(std::string_view text, uint16_t* index, uint16_t* count, std::string* error = nullptr);
std::string HostShareText(uint16_t index, uint16_t count);

// The share (1..count) that the key belongs to.
uint32_t ShareOfKey(std::string_view key, uint32_t count);
// The key of a host: its typed host name when it is watched by name, else its address.
std::string ShareKey(const HostRecord& host);
// The share of a host under currentSettings' hostShare (1 without settings).
uint32_t HostShareOf(const HostRecord& host);
// True when currentSettings gives the host to another instance's share. Window thread.
bool InOtherShare(const HostRecord& host);

// Window thread: sets kHostFlagOtherShare on every listed host that another share
// probes and clears it on the others. Returns the number of hosts of other shares.
uint32_t ApplyHostShares();

}  // namespace hw
