#include "engine/HistoryColumns.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace hw {

HistoryColumns GatherHistoryColumns(const std::vector<HistoryEntry>& entries, int64_t unit, int64_t from, int64_t to,
                                    double plotWidth, int64_t utcOffset) {
  HistoryColumns out;
  auto lo = std::lower_bound(entries.begin(), entries.end(), from - unit + 1,
                             [](const HistoryEntry& e, int64_t t) { return e.time < t; });
  auto hi = std::lower_bound(lo, entries.end(), to, [](const HistoryEntry& e, int64_t t) { return e.time < t; });
  const size_t n = static_cast<size_t>(hi - lo);
  int64_t bin = 0;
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

}  // namespace hw
