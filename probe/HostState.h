#pragma once
// The state decision of a host: from the run of equal probe outcomes, the last outcome
// and the loss rate to up, changing, down or "loss rate over the threshold", and
// whether the new state is one to report. Pure functions; UpdateHostState feeds them
// the values of the moment.
#include <cstdint>

namespace hw {

struct Settings;

// Whether a request that has waited `waitedMs` since it was sent is over its timeout.
// A reply must come within fewer than `timeoutMs` ms: at exactly the timeout the
// request has ended. The receiver, the pass and the reply accounting all judge by this
// one boundary, so a reply the receiver took is never refused later, and the tick at
// which the pass ends a request is the first one at which the receiver refuses it.
constexpr bool IsOverTimeout(uint32_t waitedMs, uint32_t timeoutMs) { return waitedMs >= timeoutMs; }

// The two global triggers ("Continuous Lost" count and "Lost rate" threshold).
struct StateTriggers {
  bool continuousLostOn = true;
  int32_t continuousLostCount = 3;
  bool lostRateOn = true;
  int32_t lostRatePercent = 5;
};

StateTriggers TriggersOf(const Settings& settings);

// The state s a host is in (HostState values 0, 1, 2 or 4). runLength is compared
// unsigned with the count, so a host settles after count + 1 equal outcomes in a row.
// A down host is never judged by its loss rate; a changing one is.
int32_t DecideHostState(const StateTriggers& triggers, uint32_t runLength, uint8_t lastOutcome, float lostRate);

// What taking on a decided state means for the host. Closed set:
enum StateChange : int {
  kStateUnchanged = 0,    // s equals eventState: nothing changes, not even the image
  kStateNowChanging = 1,  // eventState became 1; a changing host raises no event
  kStateSettledBack = 2,  // eventState changed back to the state last reported: no event
  kStateReported = 3,     // a new state settled: reportedState was set, raise the event
};

// Steps 3 to 7 of the decision on the host's two state fields. Every result other than
// kStateUnchanged means the row's image must become the new eventState.
StateChange ApplyHostState(int32_t s, int32_t& eventState, uint8_t& reportedState);

}  // namespace hw
