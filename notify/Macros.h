#pragma once
// The event's details in the user's notification texts: the five macros, the text of
// each host state, and the program's long date-and-time text.
#include <array>
#include <ctime>
#include <string>

namespace hw {

struct HostRecord;

// The text of each host state (eventState); index 3 is no state but keeps its text.
extern const std::array<const char*, 5> eventNames;

// eventNames at state, "" for a value outside the table.
const char* EventName(int state);
// The text of the event being raised for the host: an alert's own (a host that stopped
// flapping names where it settled: "point stopped flapping (point is up)"), the
// unreachable state's kUnreachableText, else EventName of its state. The event list, the log, "<EVENT>" and the box use
// it.
std::string EventText(const HostRecord& host);
// A round trip in µs as "<RTT>" shows it: "152.340 ms".
std::string RttText(uint32_t micros);

// The pattern of FormatNow, of the event list's time column and of the plain log line.
inline constexpr const char* kLongTimePattern = "%A, %B %d, %Y  %H:%M:%S";

// t as local time through strftime in the C locale, whatever the user's locale: the
// log file is read by programs, and the texts must not change with LANG.
std::string FormatTime(std::time_t t, const char* pattern);

// The current local date and time, e.g. "Thursday, December 17, 2026  10:40:10".
std::string FormatNow();
inline std::string FormatNow(std::time_t t) { return FormatTime(t, kLongTimePattern); }

// Replaces "<NAME>", "<HOST>", "<DATE TIME>", "<EVENT>" and "<LOST RATE>", in this order,
// with the host's values; a later pass also sees what an earlier one inserted. now is
// the time "<DATE TIME>" stands for. For a host with a round-trip limit in force,
// "<RTT>" then gives the median of its last replies (RttText). Returns 0.
int ApplyMacros(const HostRecord& host, std::string& text, std::time_t now);
int ApplyMacros(const HostRecord& host, std::string& text);

// The program's parameter text for an event of the host. The text is split into
// arguments first (a macro name stays whole, "<DATE TIME>" too), the macros are
// replaced inside each argument, and the arguments are written back quoted, so that
// the program receives exactly them: a value (a name from a reverse lookup, say) can
// never become an argument of its own, however it is quoted.
std::string ApplyMacrosToParameters(const HostRecord& host, const std::string& parameters, std::time_t now);

}  // namespace hw
