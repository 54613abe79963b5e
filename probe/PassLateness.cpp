#include "probe/PassLateness.h"

#include <algorithm>

namespace hw {

void PassLateness::BeginPass(uint32_t count) {
  if (sentAt_.size() < count) sentAt_.resize(count, 0);
  if (paused_) {
    // Each host's first request after the pause starts its measure afresh.
    paused_ = false;
    std::fill(sentAt_.begin(), sentAt_.end(), 0);
  }
}

void PassLateness::Sent(uint32_t slot, Tick sentAt, Tick previousDue, Tick due, uint32_t interval, Tick repliedAt,
                        LatenessTotals& into) {
  if (slot >= sentAt_.size()) return;
  const Tick previous = sentAt_[slot];
  sentAt_[slot] = sentAt == 0 ? 1 : sentAt;
  // A first request, one after a timeout (a silent host waits out its timeout, not
  // its interval), one whose predecessor was answered only after the host fell due
  // (its own round trip held it), and one across a pause show nothing of the passes.
  if (previousDue == 0 || previous == 0 || repliedAt == 0) return;
  if (TickBefore(due, repliedAt)) return;
  ++into.sends;
  into.askedMs += interval;
  into.periodMs += TickElapsed(previous, sentAt);
}

void PassLateness::Publish() {
  std::lock_guard lock(publishedMutex_);
  published_ = pending_;
}

LatenessTotals PassLateness::Read() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

namespace {

uint32_t MeanMs(uint64_t sum, uint64_t count) { return static_cast<uint32_t>((sum + count / 2) / count); }

LatenessFigures Between(const LatenessTotals& from, const LatenessTotals& to, bool behind) {
  LatenessFigures f;
  f.behind = behind;
  const uint64_t sends = to.sends - from.sends;
  if (sends == 0) return f;
  f.achievedMs = MeanMs(to.periodMs - from.periodMs, sends);
  f.askedMs = MeanMs(to.askedMs - from.askedMs, sends);
  return f;
}

bool Over(const LatenessTotals& from, const LatenessTotals& to) {
  const uint64_t period = to.periodMs - from.periodMs;
  const uint64_t asked = to.askedMs - from.askedMs;
  return to.sends != from.sends && period * 100 > asked * (100 + kLatenessMarginPercent);
}

}  // namespace

BehindSchedule::Change BehindSchedule::Update(const LatenessTotals& totals, Tick now) {
  if (!started_) {
    started_ = true;
    sampleStart_ = now;
    sampleTotals_ = totals;
    return kNoChange;
  }
  const uint32_t span = TickElapsed(sampleStart_, now);
  if (span < kLatenessSampleMs) return kNoChange;
  const Tick from = sampleStart_;
  const LatenessTotals fromTotals = sampleTotals_;
  sampleStart_ = now;
  sampleTotals_ = totals;
  if (span > kLatenessMaxSampleMs) {
    runKnown_ = false;
    return kNoChange;
  }
  const bool over = Over(fromTotals, totals);
  figures_ = Between(fromTotals, totals, figures_.behind);
  if (!runKnown_ || over != runOver_) {
    runKnown_ = true;
    runOver_ = over;
    runStart_ = from;
    runTotals_ = fromTotals;
  }
  if (over == figures_.behind || TickElapsed(runStart_, now) < kLatenessHoldMs) return kNoChange;
  figures_ = Between(runTotals_, totals, over);
  return over ? kRaised : kCleared;
}

}  // namespace hw
