#pragma once
// A host's round-trip history as text: the lines of `hostwarden --history`, and the CSV
// of its --csv, which the status page serves as well. Times are the local clock's, in
// ISO 8601 with the offset; round trips in ms with three decimals.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/HistoryFile.h"

namespace hw {

// "2026-03-01T14:05:00+01:00": Unix seconds on the local clock.
std::string HistoryIsoTime(int64_t time);
// "12.345": µs as ms.
std::string HistoryMs(uint32_t us);

// The CSV's first line, with its line break.
inline constexpr const char* kHistoryCsvHeader = "time,sent,received,min_ms,median_ms,max_ms,p10_ms,p90_ms\n";
// One line per entry (minute or hour), oldest first; the CSV after kHistoryCsvHeader.
std::string HistoryText(const std::vector<HistoryEntry>& entries, bool csv);

}  // namespace hw
