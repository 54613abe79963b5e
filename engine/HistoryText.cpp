/*
 * Renders history entries as CSV rows or as readable lines, appending one line per entry to a
 * single string. Both forms share the time and millisecond helpers, and an entry without replies
 * shows no round-trip figures.
 */
#include "engine/HistoryText.h"

#include <cstdio>
#include <ctime>

namespace hw {

std::string HistoryIsoTime(int64_t t) {
  time_t when = static_cast<time_t>(t);
  tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  const std::string s = text;
  // strftime's %z gives the offset without a colon, so the last two characters are split off:
  // +0200 becomes +02:00.
  if (s.size() < 5) return s;
  return s.substr(0, s.size() - 2) + ":" + s.substr(s.size() - 2);  // +02:00
}

std::string HistoryMs(uint32_t us) {
  char text[24];
  // Whole-number arithmetic, so nothing is rounded: 12045 µs gives 12 and 45, padded to 12.045.
  std::snprintf(text, sizeof text, "%u.%03u", us / 1000, us % 1000);
  return text;
}

std::string HistoryText(const std::vector<HistoryEntry>& entries, bool csv) {
  std::string out;
  out.reserve(entries.size() * 80 + 80);
  if (csv) out += kHistoryCsvHeader;
  for (const HistoryEntry& e : entries) {
    const bool any = e.received != 0;
    // Without replies the CSV fields stay empty but their commas remain, so every row keeps eight
    // columns.
    auto ms = [&](uint32_t us) { return any ? HistoryMs(us) : std::string(); };
    if (csv) {
      out += HistoryIsoTime(e.time) + "," + std::to_string(e.sent) + "," + std::to_string(e.received) + "," +
             ms(e.minUs) + "," + ms(e.medianUs) + "," + ms(e.maxUs) + "," + ms(e.p10Us) + "," + ms(e.p90Us) + "\n";
      continue;
    }
    char loss[16];
    // An entry with nothing sent counts as 0 % loss, which avoids a division by zero.
    std::snprintf(loss, sizeof loss, "%.2f%%", e.sent != 0 ? 100.0 * (e.sent - e.received) / e.sent : 0.0);
    out += HistoryIsoTime(e.time) + "  sent " + std::to_string(e.sent) + "  received " + std::to_string(e.received) +
           "  loss " + loss;
    if (any) out += "  min/median/max " + ms(e.minUs) + " / " + ms(e.medianUs) + " / " + ms(e.maxUs) + " ms";
    out += "\n";
  }
  return out;
}

}  // namespace hw
