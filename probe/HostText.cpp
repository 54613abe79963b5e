#include "probe/HostText.h"

#include <charconv>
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
  text.reserve(64);
  text.append(std::to_string(rttMin == kRttNone ? 0 : rttMin)).append("ms /");
  text.append(std::to_string(rttMax)).append("ms /");
  text.append(std::to_string(rttAvg)).append("ms /");
  text.append(std::to_string(rttLast)).append("ms");
  return text;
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
