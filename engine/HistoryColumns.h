#pragma once
// The columns a round-trip chart draws and its value axis, worked out once for the
// History window and the status page's graphs, so that both draw the same figures.
//
// Where the figures are few, each is a column; else a column gathers a stretch of the
// clock at least two pixels wide (two minutes, five, an hour, a day...), aligned on the
// local clock so that a column never splits a day's swell unevenly. A column's median
// and band are the medians and bands of its figures weighted by their replies.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/HistoryFile.h"

namespace hw {

struct HistoryColumn {
  int64_t at = 0;     // the time its place on the time axis stands for
  int64_t first = 0;  // the start of its first figure
  int64_t last = 0;   // the start of its last figure
  uint64_t sent = 0;
  uint64_t received = 0;
  double medianUs = 0, p10Us = 0, p90Us = 0;
  uint32_t minUs = 0, maxUs = 0;
  double worstLoss = 0;  // of its figures, 0..1: the colour of line and strip
  int figures = 0;
};

struct HistoryColumns {
  std::vector<HistoryColumn> columns;
  int64_t bin = 0;  // the seconds a column gathers; 0: one a figure
};

// The columns of the figures (sorted by time, each `unit` seconds long) in [from, to)
// for a plot plotWidth pixels wide; utcOffset: the local clock's offset at from.
HistoryColumns GatherHistoryColumns(const std::vector<HistoryEntry>& entries, int64_t unit, int64_t from, int64_t to,
                                    double plotWidth, int64_t utcOffset);

// The runs of neighbouring columns with replies, as [begin, end) index pairs, each drawn
// as one band and one line: two columns are neighbours when no more than half a figure
// (of `unit` seconds) and a column's stretch (`bin`) lies between them. C is a
// HistoryColumn or a type made from one.
template <typename C>
std::vector<std::pair<size_t, size_t>> ReplyRuns(const std::vector<C>& columns, int64_t unit, int64_t bin) {
  auto joined = [&](const HistoryColumn& a, const HistoryColumn& b) {
    return a.received != 0 && b.received != 0 && b.first - a.last <= unit + unit / 2 + bin;
  };
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < columns.size();) {
    if (columns[i].received == 0) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < columns.size() && joined(columns[j - 1], columns[j])) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}

// The value axis: from 0 to a round figure above the highest median and band, with the
// step between its labels (1, 2, 2.5 or 5 times a power of ten, about five steps).
struct HistoryValueAxis {
  double topUs = 1000;
  double stepUs = 200;
};
HistoryValueAxis ValueAxisFor(const std::vector<HistoryColumn>& columns);

// The ticks of the time axis for [from, to) on a plot `width` pixels wide: a step that
// leaves about 96 pixels a label, aligned on the local clock (minutes and hours), on
// local midnights (days, Mondays for weeks) or on the first of a month. *step says
// which step was chosen, for the labels.
struct HistoryTimeStep {
  int64_t seconds = 0;  // 0: months
  int months = 0;
};
std::vector<int64_t> HistoryTimeTicks(int64_t from, int64_t to, double width, HistoryTimeStep* step);

// The colour of a loss from 0 (green) to 1 (red), a quarter lost yellow: hue 120 to 0 on
// the square root of the loss, so that a few lost replies already show, darker in the
// middle so that yellow reads on white, saturation 235 of 255.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb LossColour(double loss);

}  // namespace hw
