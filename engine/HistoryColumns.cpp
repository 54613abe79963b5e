/*
 * Turns a host's stored figures into what a chart draws. GatherHistoryColumns passes once over
 * time-sorted entries, adding each to the current column and closing that column when the next one
 * starts; ValueAxisFor then scales the value axis from the finished columns. The time ticks depend
 * only on the range, the plot's width and the local time zone. No state is kept between calls.
 */
#include "engine/HistoryColumns.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <ctime>

namespace hw {

namespace {

tm Local(int64_t t) {
  time_t when = static_cast<time_t>(t);
  tm out{};
  localtime_r(&when, &out);
  return out;
}

// Midnight of the local day d (normalised, so d.tm_mday may run past the month).
int64_t Midnight(tm d) {
  d.tm_hour = d.tm_min = d.tm_sec = 0;
  // -1 has mktime find out itself whether summer time holds at that midnight; the flag copied from
  // another day could move the result by an hour.
  d.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&d));
}

}  // namespace

HistoryColumns GatherHistoryColumns(const std::vector<HistoryEntry>& entries, int64_t unit, int64_t from, int64_t to,
                                    double plotWidth, int64_t utcOffset) {
  HistoryColumns out;
  // A figure that starts before from still counts when it reaches into the range: with unit 60 and
  // from 1000, the first start kept is 941, whose minute ends at 1001.
  auto lo = std::lower_bound(entries.begin(), entries.end(), from - unit + 1,
                             [](const HistoryEntry& e, int64_t t) { return e.time < t; });
  auto hi = std::lower_bound(lo, entries.end(), to, [](const HistoryEntry& e, int64_t t) { return e.time < t; });
  const size_t n = static_cast<size_t>(hi - lo);
  int64_t bin = 0;
  // Above one figure per three pixels the columns are merged. A day of 1440 minutes on 700 pixels
  // exceeds 233, wants 86400 / 350 = 247 seconds for two pixels and gets 300.
  if (double(n) > plotWidth / 3) {
    const double wanted = double(to - from) / (plotWidth / 2);
    for (int64_t b : {120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 2 * 86400, 7 * 86400}) {
      bin = b;
      if (double(b) >= wanted) break;
    }
    bin = std::max(bin, unit);
  }
  std::vector<HistoryColumn>& columns = out.columns;
  double weighted[3] = {};
  auto close = [&] {
    HistoryColumn& c = columns.back();
    if (c.received != 0) {
      c.medianUs = weighted[0] / double(c.received);
      c.p10Us = weighted[1] / double(c.received);
      c.p90Us = weighted[2] / double(c.received);
    }
    weighted[0] = weighted[1] = weighted[2] = 0;
  };
  int64_t current = INT64_MIN;
  for (auto it = lo; it != hi; ++it) {
    const HistoryEntry& e = *it;
    if (e.sent == 0 && e.received == 0) continue;
    // Shifted to local time for the division and back again: with offset 7200 and a bin of a day,
    // 1700000000 falls to 1699999200, which is local midnight.
    const int64_t start = bin != 0 ? (e.time + utcOffset) / bin * bin - utcOffset : e.time;
    if (columns.empty() || start != current) {
      if (!columns.empty()) close();
      columns.emplace_back();
      columns.back().at = bin != 0 ? start + bin / 2 : e.time + unit / 2;
      columns.back().first = e.time;
      current = start;
    }
    HistoryColumn& c = columns.back();
    c.last = e.time;
    c.sent += e.sent;
    c.worstLoss = std::max(c.worstLoss, e.sent != 0 ? 1.0 - double(std::min(e.received, e.sent)) / e.sent : 0.0);
    if (e.received != 0) {
      // minUs starts at 0, so the first figure with replies must set it; received is therefore
      // raised only after this test.
      c.minUs = c.received == 0 ? e.minUs : std::min(c.minUs, e.minUs);
      c.maxUs = std::max(c.maxUs, e.maxUs);
      c.received += e.received;
      weighted[0] += double(e.medianUs) * e.received;
      weighted[1] += double(e.p10Us) * e.received;
      weighted[2] += double(e.p90Us) * e.received;
    }
    ++c.figures;
  }
  if (!columns.empty()) close();
  out.bin = bin;
  return out;
}

HistoryValueAxis ValueAxisFor(const std::vector<HistoryColumn>& columns) {
  double highest = 0;
  for (const HistoryColumn& c : columns) highest = std::max({highest, c.p90Us, c.medianUs});
  if (highest <= 0) highest = 1000;
  // Eight percent of headroom over five steps: a highest of 23000 gives raw 4968, magnitude 1000,
  // a step of 5000 and a top of 25000.
  const double raw = highest * 1.08 / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  HistoryValueAxis axis;
  axis.stepUs = magnitude * 10;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m * magnitude >= raw) {
      axis.stepUs = m * magnitude;
      break;
    }
  }
  axis.topUs = std::ceil(highest * 1.08 / axis.stepUs) * axis.stepUs;
  return axis;
}

std::vector<int64_t> HistoryTimeTicks(int64_t from, int64_t to, double width, HistoryTimeStep* chosen) {
  static constexpr std::array<HistoryTimeStep, 21> kSteps{
      {{60, 0},         {120, 0},   {300, 0},   {600, 0},   {900, 0},   {1800, 0},      {3600, 0},
       {7200, 0},       {10800, 0}, {21600, 0}, {43200, 0}, {86400, 0}, {2 * 86400, 0}, {7 * 86400, 0},
       {14 * 86400, 0}, {0, 1},     {0, 2},     {0, 3},     {0, 6},     {0, 12},        {0, 24}}};
  const double maxTicks = std::max(2.0, width / 96.0);
  HistoryTimeStep step = kSteps.back();
  for (const HistoryTimeStep& s : kSteps) {
    double length = s.seconds != 0 ? double(s.seconds) : s.months * 30.4 * 86400;
    // The first step, from the shortest up, that leaves enough room: a day on 700 pixels allows
    // 7.3 ticks, so 3 hours (8 ticks) fails and 6 hours (4) is taken.
    if (double(to - from) / length <= maxTicks) {
      step = s;
      break;
    }
  }
  if (chosen != nullptr) *chosen = step;
  std::vector<int64_t> ticks;
  if (step.seconds != 0 && step.seconds < 86400) {
    const int64_t offset = Local(from).tm_gmtoff;
    for (int64_t t = ((from + offset) / step.seconds + 1) * step.seconds - offset; t < to; t += step.seconds)
      ticks.push_back(t);
  } else if (step.seconds != 0) {
    const int days = static_cast<int>(step.seconds / 86400);
    tm d = Local(from);
    // Sunday counts as day 7, so it moves on by 1 day, Wednesday by 5 and Monday by 7.
    if (days == 7) d.tm_mday += 8 - (d.tm_wday == 0 ? 7 : d.tm_wday);  // Mondays
    for (;; d.tm_mday += days == 7 ? 7 : 1) {
      const int64_t t = Midnight(d);
      // Reading the time back normalises the date, so that tm_yday below is right after a month's
      // end; stepping by calendar days keeps to midnight across clock changes.
      d = Local(t);
      if (t >= to) break;
      if (t >= from && (days == 7 || d.tm_yday % days == 0)) ticks.push_back(t);
    }
  } else {
    tm d = Local(from);
    d.tm_mday = 1;
    for (;; ++d.tm_mon) {
      const int64_t t = Midnight(d);
      d = Local(t);
      if (t >= to) break;
      if (t >= from && d.tm_mon % step.months == 0) ticks.push_back(t);
    }
  }
  return ticks;
}

Rgb LossColour(double loss) {
  // A loss of 0.25 has share 0.5 and hue 60 degrees, giving 175, 175, 14; no loss gives 16, 200,
  // 16 and full loss 200, 16, 16.
  const double share = std::sqrt(std::clamp(loss, 0.0, 1.0));
  const double hue = double(std::lround(120 * (1 - share))) / 60.0;
  const double v = double(std::lround(175 + 25 * std::fabs(share - 0.5) * 2)) / 255.0;
  const double s = 235.0 / 255.0;
  const int i = std::min(5, static_cast<int>(hue));
  const double f = hue - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = 0, g = 0, b = 0;
  switch (i) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    default:
      r = p, g = v, b = t;
      break;
  }
  auto c = [](double x) { return static_cast<int>(std::lround(x * 255)); };
  return {c(r), c(g), c(b)};
}

}  // namespace hw
