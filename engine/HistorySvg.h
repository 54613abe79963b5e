#pragma once
// A host's round-trip history drawn as SVG for the status page, as the desktop's
// History window draws it: the median round trip as a line whose colour follows the
// loss (green at 0 % through yellow to red at 100 %), the spread from the 10th to the
// 90th percentile as a shaded band, stretches without any reply shaded red over the
// plot's height, and the loss again as a strip under the time axis. Where the figures
// are more than the plot has room for, each stretch of the clock (five minutes, an
// hour, a day...) is drawn as one column, so a drawing costs its width, not the
// figures. Time labels follow the local clock.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/HistoryColumns.h"
#include "platform/HistoryFile.h"

namespace hw {

// "#rrggbb".
std::string HexColour(Rgb c);

struct SvgChart {
  int width = 900;
  int height = 300;
};

// The chart of entries (oldest first, each covering unitSeconds: 60 minutes, 3600
// hours) over [from, to), Unix seconds.
std::string HistorySvg(const std::vector<HistoryEntry>& entries, int64_t unitSeconds, int64_t from, int64_t to,
                       SvgChart size = {});

// The last `seconds` up to the minute of now, from the minutes where the minute ring
// (minuteSlots of them) covers the whole span, else from the hours.
std::string HistoryRangeSvg(const std::vector<HistoryEntry>& minutes, const std::vector<HistoryEntry>& hours,
                            uint32_t minuteSlots, int64_t now, int64_t seconds, SvgChart size = {});

}  // namespace hw
