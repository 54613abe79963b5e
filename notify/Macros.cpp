#include "notify/Macros.h"

#include <locale.h>

#include <cstdio>
#include <cstring>

#include "core/HostEntry.h"
#include "core/HostRecord.h"
#include "platform/Spawn.h"

namespace hw {

const std::array<const char*, 5> eventNames = {"point is up", "the state of point is changed", "point is down",
                                               "lost rate is more than switch", "lost rate is more than switch"};

const char* EventName(int state) {
  return state >= 0 && state < static_cast<int>(eventNames.size()) ? eventNames[state] : "";
}

std::string EventText(const HostRecord& host) {
  const int32_t kind = host.alerting.eventKind;
  if (kind == kAlertFlapStopped) {
    // Where it settled: a host still changing is where it was last reported.
    const int32_t settled = host.eventState == kStateChanging ? host.reportedState : host.eventState;
    return std::string(AlertEventName(kind)) + " (" +
           (settled == kStateUnreachable ? kUnreachableText : EventName(settled)) + ")";
  }
  if (kind != kAlertNone) return AlertEventName(kind);
  if (host.eventState == kStateUnreachable) return kUnreachableText;
  return EventName(host.eventState);
}

std::string RttText(uint32_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u ms", micros / 1000, micros % 1000);
  return text;
}

namespace {

locale_t CLocale() {
  // Made once and kept for the program's life; never installed as the thread's or
  // the process's locale, so nothing else changes.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Replaces every non-overlapping occurrence, continuing behind the inserted value.
void ReplaceAll(std::string& text, const std::string& macro, const std::string& value) {
  size_t at = 0;
  while ((at = text.find(macro, at)) != std::string::npos) {
    text.replace(at, macro.size(), value);
    at += value.size();
  }
}

}  // namespace

std::string FormatTime(std::time_t t, const char* pattern) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[255];
  size_t n = strftime_l(buffer, sizeof buffer, pattern, &local, CLocale());
  return std::string(buffer, n);
}

std::string FormatNow() { return FormatNow(std::time(nullptr)); }

int ApplyMacros(const HostRecord& host, std::string& text, std::time_t now) {
  ReplaceAll(text, "<NAME>", host.name);
  ReplaceAll(text, "<HOST>", HostAddressText(host));
  if (text.find("<DATE TIME>") != std::string::npos) ReplaceAll(text, "<DATE TIME>", FormatNow(now));
  ReplaceAll(text, "<EVENT>", EventText(host));
  ReplaceAll(text, "<LOST RATE>", std::string(host.lostRateText, strnlen(host.lostRateText, sizeof host.lostRateText)));
  // Only where a round-trip limit is in force: elsewhere the text stays as it was.
  if (host.alerting.rttWatched != 0) ReplaceAll(text, "<RTT>", RttText(host.alerting.medianMicros));
  return 0;
}

int ApplyMacros(const HostRecord& host, std::string& text) { return ApplyMacros(host, text, std::time(nullptr)); }

std::string ApplyMacrosToParameters(const HostRecord& host, const std::string& parameters, std::time_t now) {
  static constexpr std::string_view kMacroNames[] = {"<NAME>", "<HOST>", "<DATE TIME>", "<EVENT>", "<LOST RATE>"};
  std::vector<std::string> args = SplitCommandLine(parameters, kMacroNames);
  for (std::string& a : args) ApplyMacros(host, a, now);
  return QuoteCommandLine(args);
}

}  // namespace hw
