#pragma once
// Whether the probe passes keep the hosts' intervals. The probe worker counts every
// request that can show it: the host's previous request went out after probing last
// resumed and was answered before the host fell due again, so only the passes stood
// between the two. For those it sums the interval asked and the period achieved (the
// time since the host's previous request). The window thread reads the sums now and
// then, and BehindSchedule decides from them whether hosts are probed more than 10 %
// later than asked, for long enough to tell the user.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Tick.h"

namespace hw {

// Sums since the worker started: the requests counted, their asked intervals and the
// periods they were sent at, in ms.
struct LatenessTotals {
  uint64_t sends = 0;
  uint64_t askedMs = 0;
  uint64_t periodMs = 0;
};

// How probing keeps its intervals, for the notice and the metrics: the mean period
// the hosts that were due were probed at, and their mean asked interval, in whole ms
// (0 and 0 when no request showed it), and whether probing is behind its schedule.
struct LatenessFigures {
  uint32_t achievedMs = 0;
  uint32_t askedMs = 0;
  bool behind = false;
};

// The probe worker's side: everything but Read runs on the probe worker's thread, and
// nothing allocates except BeginPass when the table grew.
class PassLateness {
 public:
  // Probing stopped (the view refused a pass): a host's next request after this shows
  // the pause, not the passes, and is not counted.
  void Pause() { paused_ = true; }
  // A pass over a table of `count` slots starts.
  void BeginPass(uint32_t count);
  // The request of `slot` went out at `sentAt`. previousDue is the host's lastSendTick
  // before it (0: its first request), due the tick it fell due, repliedAt the reply
  // tick of its previous request (0: none came).
  void Sent(uint32_t slot, Tick sentAt, Tick previousDue, Tick due, uint32_t interval, Tick repliedAt) {
    Sent(slot, sentAt, previousDue, due, interval, repliedAt, pending_);
  }
  // The same from one sender's part of a pass, which sums into its own totals (each
  // slot belongs to one part of a pass); the pass adds them up with Add.
  void Sent(uint32_t slot, Tick sentAt, Tick previousDue, Tick due, uint32_t interval, Tick repliedAt,
            LatenessTotals& into);
  void Add(const LatenessTotals& part) {
    pending_.sends += part.sends;
    pending_.askedMs += part.askedMs;
    pending_.periodMs += part.periodMs;
  }
  // One counted request (Sent calls it; tests feed sums directly).
  void Count(uint32_t askedMs, uint32_t periodMs) {
    ++pending_.sends;
    pending_.askedMs += askedMs;
    pending_.periodMs += periodMs;
  }
  // Makes the sums counted so far readable; at the end of every pass.
  void Publish();
  // The sums as last published, consistent with each other; any thread.
  LatenessTotals Read() const;

 private:
  LatenessTotals pending_;
  std::vector<Tick> sentAt_;  // per slot: the tick of its last request, 0 none
  bool paused_ = true;        // until the first pass
  // The sums as published: written once a pass, read about once a second, so a lock
  // held for a copy of three numbers costs nothing either side notices.
  mutable std::mutex publishedMutex_;
  LatenessTotals published_;
};

// Samples shorter than this wait for more sends.
inline constexpr uint32_t kLatenessSampleMs = 1000;
// How long probing must stay behind (or keep up again) before the user is told.
inline constexpr uint32_t kLatenessHoldMs = 5000;
// A sample longer than this (probing was paused, the window thread was held up) is not
// judged, and the timing starts over.
inline constexpr uint32_t kLatenessMaxSampleMs = 5000;
// Behind: the mean period exceeds the mean asked interval by more than this percentage.
inline constexpr uint32_t kLatenessMarginPercent = 10;

// The decision, on the window thread: every sample of at least kLatenessSampleMs is
// over (mean period more than 10 % above the mean asked interval) or not (also when no
// request showed it). Probing turns behind after samples over for kLatenessHoldMs in a
// row, and keeps up again after samples not over for as long; a run broken by one
// sample of the other kind starts again, so figures hovering at the edge change
// nothing.
class BehindSchedule {
 public:
  enum Change { kNoChange, kRaised, kCleared };
  // Takes the sums as read at `now`; says when probing turned behind or kept up again.
  Change Update(const LatenessTotals& totals, Tick now);
  // The figures of the last judged stretch: the whole run at a change, else the last
  // sample; behind as decided.
  const LatenessFigures& Figures() const { return figures_; }

 private:
  bool started_ = false;
  Tick sampleStart_ = 0;
  LatenessTotals sampleTotals_;
  bool runKnown_ = false;
  bool runOver_ = false;
  Tick runStart_ = 0;
  LatenessTotals runTotals_;
  LatenessFigures figures_;
};

}  // namespace hw
