#pragma once
// The texts of a host's row: address, probe result, round-trip statistics and loss
// rate. Pure functions of their inputs, so the row model, the headless runner and the
// tests build exactly the same texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/HostRecord.h"

namespace hw {

struct HostRecord;

// Longest address text of column 1, in bytes: the host name bound.
inline constexpr size_t kMaxAddressText = kMaxHostNameBytes;

// Column 1: a host given by name shows "name / dotted", a host given by address
// "dotted / name" (the name found by reverse lookup); without a name only the dotted
// address. An address not known yet is 0.0.0.0. At most kMaxAddressText bytes, never
// cut inside a UTF-8 character.
std::string AddressText(uint32_t ipAddress, bool byHostName, std::string_view hostName);
// The same with the address already as text (IPv4 dotted or IPv6 in RFC 5952 form).
std::string AddressText(const std::string& address, bool byHostName, std::string_view hostName);
std::string AddressText(const HostRecord& host);

// Column 2 by probeResult: "", "Request get reply", "Request timed out",
// "TTL expired in transit"; "" for any other value.
const char* ProbeResultText(uint8_t probeResult);

// Column 4: min "ms /" max "ms /" avg "ms /" last "ms"; a minimum of none shows as 0.
std::string StatsText(uint32_t rttMin, uint32_t rttMax, uint32_t rttAvg, uint32_t rttLast);
// The same written into text, whose buffer is kept (the accounting writes it at every
// reply).
void WriteStatsText(std::string& text, uint32_t rttMin, uint32_t rttMax, uint32_t rttAvg, uint32_t rttLast);

// The loss percentage of sent requests without an accepted reply; 0 while nothing was
// sent. received must already be clamped to sent.
float LossRate(uint32_t sent, uint32_t received);

// Column 7: the rate with two decimals and "%", always with a decimal point whatever
// the process locale says (the windows set the user's locale).
std::string LostRateText(float lostRate);

}  // namespace hw
