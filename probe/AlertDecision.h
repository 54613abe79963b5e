#pragma once
// The decisions of the quieter alerts (core/HostAlerting.h), as pure steps on a host's
// alerting record that HostMonitor runs after the state decision:
//
// - Round-trip limit: the median of the last kRttWindow accepted replies (µs) against
//   the limit. Over it raises "round trip is over the limit"; only at or under 80 % of
//   it is the host "back within the limit", so a median around the limit reports once.
// - Flap damping: a decision is taken each time the host settles (a new reported state:
//   a change; settled back on the one reported: no change) and after every
//   kFlapSteadyOutcomes outcomes without one (the host holds its state: no change). The
//   share of changes among the last kFlapWindow decisions, the newest weighted most,
//   is held against the two marks.
// - Parents: a host that would go down while its parent is changing waits (it stays
//   changing); once the parent is down or unreachable it is unreachable itself.
#include <cstdint>

#include "core/HostAlerting.h"

namespace hw {

// Decisions kept: 21, one more than the steady stretch is long, so that the window
// spans at least a few minutes of a steady host at the default interval, and odd, as
// flap windows are by custom.
inline constexpr uint32_t kFlapWindow = 21;
// Outcomes that count as one steady decision: 20 (20 s at the default interval). A
// host that changes state faster than this (settling takes "Continuous Lost" + 1
// outcomes) leaves no steady decisions between its changes, whatever its interval.
inline constexpr uint32_t kFlapSteadyOutcomes = 20;
// Each older decision weighs 3/4 of the one after it. With the default marks a first
// change gives 25 %, two in a row (an outage and its end) 44 %, three in a row 58 %:
// a host is flapping at its third change without a steady stretch between, and back
// under 25 % after five steady decisions.
inline constexpr double kFlapWeightRatio = 0.75;

// Adds an accepted round trip to the ring and marks it fresh.
void RecordRtt(HostAlerting& a, uint32_t micros);
// The median of the ring in µs (the mean of the middle two), 0 while it is not full.
uint32_t RttMedian(const HostAlerting& a);
// Forgets the replies and the limit's report (a host that went down starts afresh).
void ForgetRtts(HostAlerting& a);

enum RttChange : int { kRttSame = 0, kRttRaised = 1, kRttCleared = 2 };
// With a fresh reply and a full ring: sets medianMicros, and raises (median over
// limitMs) or clears (median at or under 80 % of it) `degraded`. Takes the freshness.
RttChange DecideRttLimit(HostAlerting& a, uint32_t limitMs);

// The weighted share of changes (bit set) in a history, bit 0 the newest, in percent.
double FlapPercent(uint32_t history);

enum FlapChange : int { kFlapSame = 0, kFlapStarted = 1, kFlapStopped = 2 };
// One outcome's step: `settled` is the state change of the outcome's decision (0 none,
// 1 a new reported state, 2 settled back). Records a decision when one is due and
// compares the share with the marks (low taken as at most high): over high starts
// flapping, under low ends it.
FlapChange StepFlapping(HostAlerting& a, int settled, int32_t highPercent, int32_t lowPercent);

// The state a host takes behind its parent: s itself, except where s is down and the
// host was not reported down on its own: while the parent is changing the host waits
// (an unreachable host stays unreachable, another stays changing); once the parent is
// down or unreachable the host is unreachable.
int32_t StateBehindParent(int32_t s, int32_t eventState, uint8_t reportedState, int32_t parentState);

}  // namespace hw
