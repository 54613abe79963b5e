#pragma once
// Histories that look like real hosts', for the History window's tests, screenshots and
// benchmark: a steady host on the LAN (about 0.4 ms, a daily swell, a rare lost reply)
// and a lossy one far away (about 20 ms with jitter, hours of 10 to 30 % loss, a 40
// minute outage and two hours the program did not run).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/History.h"
#include "platform/HistoryFile.h"

namespace hw::test {

enum class HostKind { kSteady, kLossy };

// A minute (unit 60) or an hour (unit 3600) of the kind ending before `end`; index counts
// back from the newest. Repeatable: the same arguments give the same figures.
inline HistoryEntry SyntheticEntry(HostKind kind, int64_t time, int64_t unit) {
  uint64_t h = static_cast<uint64_t>(time) * 0x9E3779B97F4A7C15ULL + (kind == HostKind::kLossy ? 77 : 0);
  auto random = [&] {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return double(h % 10000) / 10000.0;
  };
  const double day = std::sin(double(time % 86400) / 86400.0 * 2 * M_PI);
  HistoryEntry e;
  e.time = time;
  const uint32_t sent = unit == 60 ? 60 : 3600;
  e.sent = sent;
  double median, spread;
  double loss;
  if (kind == HostKind::kSteady) {
    median = 420 + 60 * day + 25 * random();
    spread = 45 + 20 * random();
    loss = random() < 0.03 ? 1.0 / 60 : 0;
  } else {
    median = 20000 + 2500 * day + 1800 * random();
    spread = 1500 + 2500 * random();
    const int64_t hourOfDay = (time / 3600) % 24;
    loss = hourOfDay >= 18 && hourOfDay < 21 ? 0.1 + 0.2 * random() : (random() < 0.08 ? 0.05 : 0);
    if (unit == 3600 && (time / 86400) % 9 == 0 && hourOfDay == 12) loss = 0.7;
  }
  e.received = static_cast<uint32_t>(std::lround(sent * (1 - loss)));
  if (e.received == 0) return e;
  e.medianUs = static_cast<uint32_t>(median);
  e.p10Us = static_cast<uint32_t>(median - spread * 0.6);
  e.p90Us = static_cast<uint32_t>(median + spread);
  e.minUs = static_cast<uint32_t>(median - spread * 0.9);
  e.maxUs = static_cast<uint32_t>(median + spread * (2 + 6 * random()));
  return e;
}

// `count` figures of the kind, the newest starting at newest, oldest first; the lossy
// host's minutes have an outage (no reply for 40 minutes, within the last three hours)
// and a gap (nothing for two hours, five hours back).
inline std::vector<HistoryEntry> SyntheticHistory(HostKind kind, int64_t newest, int64_t unit, int count) {
  std::vector<HistoryEntry> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = count - 1; i >= 0; --i) {
    const int64_t t = newest - unit * i;
    if (kind == HostKind::kLossy && unit == 60) {
      if (i >= 300 && i < 420) continue;  // the program did not run
      if (i >= 100 && i < 140) {
        out.push_back({t, 60, 0, 0, 0, 0, 0, 0});  // an outage
        continue;
      }
    }
    out.push_back(SyntheticEntry(kind, t, unit));
  }
  return out;
}

// Writes 48 hours of minutes and 400 days of hours of the kind into the identity's
// file; the newest minute starts at newestMinute.
inline bool WriteSyntheticHistory(const std::string& folder, const std::string& identity, HostKind kind,
                                  int64_t newestMinute) {
  HistoryFile f;
  if (f.Open(folder, identity, HistoryMinuteSlots(48), HistoryHourSlots(400)) < 0) return false;
  for (const HistoryEntry& e : SyntheticHistory(kind, newestMinute, 60, 2880))
    if (!f.WriteMinute(e)) return false;
  const int64_t hour = newestMinute / 3600 * 3600;
  for (const HistoryEntry& e : SyntheticHistory(kind, hour - 3600, 3600, 9599))
    if (!f.WriteHour(e)) return false;
  return true;
}

}  // namespace hw::test
