/*
 * Turns settings into triggers, decides a state from them, then folds it into the host's two state
 * fields.
 */
#include "probe/HostState.h"

#include "core/HostRecord.h"
#include "core/Settings.h"

namespace hw {

StateTriggers TriggersOf(const Settings& settings) {
  StateTriggers t;
  t.continuousLostOn = settings.continuousLostOn != 0;
  t.continuousLostCount = settings.continuousLostCount;
  t.lostRateOn = settings.lostRateOn != 0;
  t.lostRatePercent = settings.lostRatePercent;
  return t;
}

int32_t DecideHostState(const StateTriggers& triggers, uint32_t runLength, uint8_t lastOutcome, float lostRate) {
  int32_t s;
  // With a count of 3, run lengths 0 to 2 are changing and 3 settles.
  if (triggers.continuousLostOn && runLength < static_cast<uint32_t>(triggers.continuousLostCount)) {
    s = kStateChanging;
  } else if (lastOutcome == 0) {
    return kStateDown;
  } else {
    s = kStateUp;
  }
  // Reaching the threshold is enough: at 5 percent, a rate of 5.0 replaces up or changing.
  if (triggers.lostRateOn && static_cast<float>(triggers.lostRatePercent) <= lostRate) s = kStateLostRate;
  return s;
}

StateChange ApplyHostState(int32_t s, int32_t& eventState, uint8_t& reportedState) {
  if (s == eventState) return kStateUnchanged;
  eventState = s;
  if (s == kStateChanging) return kStateNowChanging;
  // Changing never touches reportedState, so up, changing, up ends here without a second report.
  if (s == static_cast<int32_t>(reportedState)) return kStateSettledBack;
  reportedState = static_cast<uint8_t>(s);
  return kStateReported;
}

}  // namespace hw
