/*
 * Turns a host's round trips, settlings and parent state into alert changes, keeping all memory
 * between calls in the HostAlerting record passed in. Replies enter a ring whose median is held
 * against a limit; settlings enter a bit history whose weighted share is held against two marks.
 * Each returns a change only on crossing, so a lasting condition is reported once.
 */
#include "probe/AlertDecision.h"

#include <algorithm>

#include "core/HostRecord.h"

namespace hw {

void RecordRtt(HostAlerting& a, uint32_t micros) {
  a.rtts[a.rttNext] = micros;
  a.rttNext = static_cast<uint8_t>((a.rttNext + 1) % kRttWindow);
  if (a.rttCount < kRttWindow) ++a.rttCount;
  a.rttFresh = 1;
}

uint32_t RttMedian(const HostAlerting& a) {
  // ForgetRtts leaves old values in the ring, so a partly refilled one must not be sorted.
  if (a.rttCount < kRttWindow) return 0;
  std::array<uint32_t, kRttWindow> sorted = a.rtts;
  std::sort(sorted.begin(), sorted.end());
  constexpr uint32_t mid = kRttWindow / 2;
  return static_cast<uint32_t>((static_cast<uint64_t>(sorted[mid - 1]) + sorted[mid]) / 2);
}

void ForgetRtts(HostAlerting& a) {
  a.rttCount = 0;
  a.rttNext = 0;
  a.rttFresh = 0;
  a.degraded = 0;
}

RttChange DecideRttLimit(HostAlerting& a, uint32_t limitMs) {
  if (a.rttFresh == 0) return kRttSame;
  // Taken even while the ring is filling: one reply drives at most one decision.
  a.rttFresh = 0;
  if (a.rttCount < kRttWindow) return kRttSame;
  a.medianMicros = RttMedian(a);
  // A limit of 100 ms raises from 100001 µs and clears at 80000 µs; between them the report
  // stands.
  const uint64_t limitMicros = static_cast<uint64_t>(limitMs) * 1000;
  if (a.degraded == 0 && a.medianMicros > limitMicros) {
    a.degraded = 1;
    return kRttRaised;
  }
  // At or under 80 %: median * 5 <= limit * 4, exact in integers.
  if (a.degraded != 0 && static_cast<uint64_t>(a.medianMicros) * 5 <= limitMicros * 4) {
    a.degraded = 0;
    return kRttCleared;
  }
  return kRttSame;
}

double FlapPercent(uint32_t history) {
  double weight = 1, changes = 0, total = 0;
  for (uint32_t i = 0; i < kFlapWindow; ++i, weight *= kFlapWeightRatio) {
    total += weight;
    if ((history >> i) & 1u) changes += weight;
  }
  // Binary 101 gives (1 + 0.5625) / 3.99, about 39 %.
  return 100.0 * changes / total;
}

FlapChange StepFlapping(HostAlerting& a, int settled, int32_t highPercent, int32_t lowPercent) {
  bool change;
  if (settled == 1) {
    change = true;
  } else if (settled == 2 || ++a.flapSteady >= kFlapSteadyOutcomes) {
    change = false;
  } else {
    return kFlapSame;
  }
  a.flapSteady = 0;
  // The mask drops the decision that leaves the window.
  a.flapHistory = ((a.flapHistory << 1) | (change ? 1u : 0u)) & ((1u << kFlapWindow) - 1);
  const double share = FlapPercent(a.flapHistory);
  const double high = highPercent;
  // With low above high, a share between them would start and stop flapping in turn.
  const double low = std::min(lowPercent, highPercent);
  if (a.flapping == 0 && share > high) {
    a.flapping = 1;
    return kFlapStarted;
  }
  if (a.flapping != 0 && share < low) {
    a.flapping = 0;
    return kFlapStopped;
  }
  return kFlapSame;
}

int32_t StateBehindParent(int32_t s, int32_t eventState, uint8_t reportedState, int32_t parentState) {
  // A host already reported down stays down, whatever its parent does later.
  if (s != kStateDown || reportedState == kStateDown) return s;
  if (parentState == kStateChanging) return eventState == kStateUnreachable ? kStateUnreachable : kStateChanging;
  if (parentState == kStateDown || parentState == kStateUnreachable) return kStateUnreachable;
  return s;
}

}  // namespace hw
