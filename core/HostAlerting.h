#pragma once
// The quieter alerts of a host, all off until the user turns them on: a round-trip
// limit (the host is slow, not down), flap damping (a host that keeps changing is
// reported once, not at every change) and a parent (a host behind a router that is
// down is unreachable, not down). The user's fields (rttLimitMs, parent) travel in the
// configuration image's extension; the rest is the window thread's running state.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

struct HostRecord;

// A host behind a parent that is down: no state of its own to report. Also the image
// index of its row.
inline constexpr int32_t kStateUnreachable = 5;

// The longest round-trip limit typed in, in ms: the longest reply timeout.
inline constexpr uint32_t kMaxRttLimitMs = 3600000;
// The replies whose median is held against the limit.
inline constexpr uint32_t kRttWindow = 10;

// Events that are no state of their own (the text of a state event is its state's).
enum AlertEvent : int32_t {
  kAlertNone = 0,         // the event of the host's eventState
  kAlertRttOver = 1,      // "round trip is over the limit"
  kAlertRttBack = 2,      // "round trip is back within the limit"
  kAlertFlapping = 3,     // "point is flapping"
  kAlertFlapStopped = 4,  // "point stopped flapping", with the state it settled in
};

struct HostAlerting {
  // The user's fields. rttLimitMs 0: the default setting rttLimitMs applies. parent:
  // the parent's identity (HostIdentity), empty for none.
  uint32_t rttLimitMs = 0;
  std::string parent;

  // The last kRttWindow accepted round trips in µs, a ring; their median once full.
  std::array<uint32_t, kRttWindow> rtts{};
  uint8_t rttCount = 0;
  uint8_t rttNext = 0;
  uint8_t rttFresh = 0;    // a reply came since the last decision
  uint8_t rttWatched = 0;  // a limit is in force: "<RTT>" is replaced
  uint8_t degraded = 0;    // "round trip is over the limit" was reported
  uint32_t medianMicros = 0;

  // Flap damping: the last decisions, bit 0 the newest, a set bit a change of the
  // reported state; outcomes since the last decision; whether "point is flapping" was
  // reported.
  uint32_t flapHistory = 0;
  uint32_t flapSteady = 0;
  uint8_t flapping = 0;

  // The event being raised: its kind, and whether it is only listed and logged (no
  // mail, program, box or alarm).
  int32_t eventKind = kAlertNone;
  uint8_t quiet = 0;

  // The parent found for `parent` the last time; checked before every use.
  HostRecord* parentCache = nullptr;
};

// A host's identity as a parent is named: its host name when it is given by name, else
// its dotted address.
std::string HostIdentity(const HostRecord& host);
bool HasIdentity(const HostRecord& host, std::string_view identity);

// The listed host (other than `host`) whose identity is host's parent, or null.
HostRecord* FindParent(HostRecord& host);

// Whether giving `host` the parent `identity` would close a loop of parents (or names
// the host itself).
bool ParentMakesLoop(const HostRecord& host, std::string_view identity);
// The message of a refused loop.
std::string ParentLoopMessage(const HostRecord& host, std::string_view identity);

// After hosts were deleted or loaded: a parent that names no listed host is dropped,
// and a loop of parents is broken at the host that closes it, each with a line in
// warnings (when given). Returns the number of parents dropped.
uint32_t DropBrokenParents(std::vector<std::string>* warnings);

// The event text of the unreachable state.
inline constexpr const char* kUnreachableText = "point is unreachable";
// The text of an alert event ("" for kAlertNone and values outside the set).
const char* AlertEventName(int32_t kind);
// Whether the event is one of coming back (up texts, notifyUp, the green image).
bool IsUpEvent(const HostRecord& host);

}  // namespace hw
