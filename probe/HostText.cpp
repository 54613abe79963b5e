#include "probe/HostText.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <system_error>

#include "core/HostEntry.h"
#include "core/HostRecord.h"

namespace hw {

namespace {

// Cuts text to at most max bytes without leaving half of a UTF-8 sequence behind: the
// windows show an invalid text as Latin-1, which would garble the whole cell.
void CutUtf8(std::string& text, size_t max) {
  if (text.size() <= max) return;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

std::string AddressText(uint32_t ipAddress, bool byHostName, std::string_view hostName) {
  return AddressText(DottedAddress(ipAddress), byHostName, hostName);
}

std::string AddressText(const std::string& dotted, bool byHostName, std::string_view hostName) {
  std::string text;
  if (hostName.empty()) {
    text = dotted;
  } else if (byHostName) {
    text.reserve(hostName.size() + 3 + dotted.size());
    text.append(hostName).append(" / ").append(dotted);
  } else {
    text.reserve(hostName.size() + 3 + dotted.size());
    text.append(dotted).append(" / ").append(hostName);
  }
  CutUtf8(text, kMaxAddressText);
  return text;
}

std::string AddressText(const HostRecord& host) {
  return AddressText(HostAddressText(host), host.byHostName.load(std::memory_order_relaxed) != 0, host.HostName());
}

const char* ProbeResultText(uint8_t probeResult) {
  switch (probeResult) {
    case kProbeReply:
      return "Request get reply";
    case kProbeTimedOut:
      return "Request timed out";
    case kProbeTtlExpired:
      return "TTL expired in transit";
    default:
      return "";
  }
}

std::string StatsText(uint32_t rttMin, uint32_t rttMax, uint32_t rttAvg, uint32_t rttLast) {
  std::string text;
  WriteStatsText(text, rttMin, rttMax, rttAvg, rttLast);
  return text;
}

void WriteStatsText(std::string& text, uint32_t rttMin, uint32_t rttMax, uint32_t rttAvg, uint32_t rttLast) {
  // Four numbers of at most 10 digits and their units: formatted on the stack and
  // copied into the text's own buffer, which is kept from reply to reply.
  char buffer[64];
  char* at = buffer;
  char* const end = buffer + sizeof buffer;
  const uint32_t figures[] = {rttMin == kRttNone ? 0 : rttMin, rttMax, rttAvg, rttLast};
  for (size_t i = 0; i < std::size(figures); ++i) {
    at = std::to_chars(at, end, figures[i]).ptr;
    const std::string_view unit = i + 1 < std::size(figures) ? std::string_view("ms /") : std::string_view("ms");
    at = std::copy(unit.begin(), unit.end(), at);
  }
  text.assign(buffer, static_cast<size_t>(at - buffer));
}

float LossRate(uint32_t sent, uint32_t received) {
  if (sent == 0) return 0;
  if (received > sent) received = sent;
  return static_cast<float>(static_cast<double>(sent - received) * 100.0 / static_cast<double>(sent));
}

std::string LostRateText(float lostRate) {
  // to_chars is locale-independent and rounds the exact value like printf's "%.2f".
  char buf[48];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, static_cast<double>(lostRate), std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00%";
  *end++ = '%';
  return std::string(buf, end);
}

}  // namespace hw
