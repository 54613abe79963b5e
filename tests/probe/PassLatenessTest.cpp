// Whether probing keeps the hosts' intervals: which requests count, and the decision
// over the frozen clock (raised after 5 s over 10 %, cleared after 5 s under).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/PassLateness.h"

namespace hw::test {
namespace {

// A sample's mean period in percent of the asked 100 ms; kNoSends: nothing counted;
// kLongGap: one sample of 60 s at 310 % (the checks stopped meanwhile).
constexpr uint32_t kNoSends = 0;
constexpr uint32_t kLongGap = 1;

struct DecisionCase {
  const char* name;
  std::vector<uint32_t> samples;  // one a second
  std::string expected;           // per sample: '.' nothing, 'R' raised, 'C' cleared
  uint32_t raisedAchievedMs = 0;  // the figures told at the first raise
};

TEST(BehindScheduleTest, RaisedAndClearedOverTheFrozenClock) {
  const DecisionCase cases[] = {
      {"steadily behind: told once, after 5 s", {310, 310, 310, 310, 310, 310, 310, 310}, "....R...", 310},
      {"a single late sample", {100, 100, 900, 100, 100, 100, 100, 100, 100}, "........."},
      {"exactly 10 % later is not behind", {110, 110, 110, 110, 110, 110, 110}, "......."},
      {"just over 10 %", {111, 111, 111, 111, 111, 111}, "....R.", 111},
      {"hovering at the edge: no change", {111, 109, 111, 109, 111, 109, 111, 109, 111, 109}, ".........."},
      {"cleared after 5 s under", {310, 310, 310, 310, 310, 100, 100, 100, 100, 100, 100}, "....R....C.", 310},
      {"one late sample holds the clearing back",
       {310, 310, 310, 310, 310, 100, 100, 100, 200, 100, 100, 100, 100, 100},
       "....R........C",
       310},
      {"behind and hovering at the edge stays behind",
       {200, 200, 200, 200, 200, 109, 111, 109, 111, 109, 111, 109},
       "....R.......",
       200},
      {"no request to judge counts as keeping up",
       {310, 310, 310, 310, 310, kNoSends, kNoSends, kNoSends, kNoSends, kNoSends},
       "....R....C",
       310},
      {"a long gap starts the timing over", {310, 310, 310, kLongGap, 310, 310, 310, 310, 310}, "........R", 310},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.samples.size(), c.expected.size());
    BehindSchedule schedule;
    LatenessTotals totals;
    Tick now = 0xFFFFF000;  // across the wrap of the tick count
    EXPECT_EQ(schedule.Update(totals, now), BehindSchedule::kNoChange);
    std::string got;
    bool toldFigures = false;
    bool behind = false;
    for (uint32_t percent : c.samples) {
      const uint32_t span = percent == kLongGap ? 60000 : kLatenessSampleMs;
      const uint32_t sends = percent == kNoSends ? 0 : 10 * span / 1000;
      const uint32_t period = percent == kLongGap ? 310 : percent;
      // Half a sample: counted, but too short to judge.
      totals.sends += sends / 2;
      totals.askedMs += 100 * (sends / 2);
      totals.periodMs += period * (sends / 2);
      ASSERT_EQ(schedule.Update(totals, now + span / 2), BehindSchedule::kNoChange);
      totals.sends += sends - sends / 2;
      totals.askedMs += 100 * (sends - sends / 2);
      totals.periodMs += period * (sends - sends / 2);
      now += span;
      BehindSchedule::Change change = schedule.Update(totals, now);
      got += change == BehindSchedule::kRaised ? 'R' : change == BehindSchedule::kCleared ? 'C' : '.';
      if (change != BehindSchedule::kNoChange) behind = change == BehindSchedule::kRaised;
      EXPECT_EQ(schedule.Figures().behind, behind);
      if (change == BehindSchedule::kRaised && !toldFigures) {
        toldFigures = true;
        EXPECT_EQ(schedule.Figures().achievedMs, c.raisedAchievedMs);
        EXPECT_EQ(schedule.Figures().askedMs, 100u);
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(BehindScheduleTest, FiguresAreTheMeansRoundedToWholeMs) {
  BehindSchedule schedule;
  LatenessTotals totals;
  schedule.Update(totals, 1000);
  // Three requests: asked 100, 100 and 101 ms; sent after 300, 310 and 321 ms.
  totals = {3, 301, 931};
  schedule.Update(totals, 2000);
  EXPECT_EQ(schedule.Figures().achievedMs, 310u);  // 310.33
  EXPECT_EQ(schedule.Figures().askedMs, 100u);     // 100.33
  totals = {5, 301 + 201, 931 + 621};              // 2 more: 100.5 asked, 310.5 achieved
  schedule.Update(totals, 3000);
  EXPECT_EQ(schedule.Figures().achievedMs, 311u);
  EXPECT_EQ(schedule.Figures().askedMs, 101u);
}

// Which requests show the passes' lateness: only those whose host was answered in time
// and sent to before, since the last pause.
TEST(PassLatenessTest, OnlyRequestsThePassesAloneHeldAreCounted) {
  struct Case {
    const char* name;
    Tick previousDue;  // 0: the host's first request
    Tick repliedAt;    // 0: the previous request got no answer
    bool pausedBetween;
    bool counted;
  };
  // The previous request went out at 1000 (due 1000), the next falls due at 1100 and
  // goes out at 1300.
  const Case cases[] = {
      {"answered in time", 1000, 1005, false, true},
      {"answered just as it fell due", 1000, 1100, false, true},
      {"first request", 0, 1005, false, false},
      {"the previous request timed out", 1000, 0, false, false},
      {"answered only after it fell due", 1000, 1150, false, false},
      {"probing paused between", 1000, 1005, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassLateness lateness;
    lateness.BeginPass(4);
    lateness.Sent(2, 1000, 900, 1000, 100, 905);
    lateness.Publish();
    const LatenessTotals before = lateness.Read();
    if (c.pausedBetween) lateness.Pause();
    lateness.BeginPass(4);
    lateness.Sent(2, 1300, c.previousDue, 1100, 100, c.repliedAt);
    lateness.Publish();
    const LatenessTotals after = lateness.Read();
    EXPECT_EQ(after.sends - before.sends, c.counted ? 1u : 0u);
    EXPECT_EQ(after.askedMs - before.askedMs, c.counted ? 100u : 0u);
    EXPECT_EQ(after.periodMs - before.periodMs, c.counted ? 300u : 0u);
  }
}

TEST(PassLatenessTest, SumsAreReadOnlyAsPublished) {
  PassLateness lateness;
  lateness.Count(100, 310);
  EXPECT_EQ(lateness.Read().sends, 0u);
  lateness.Publish();
  const LatenessTotals t = lateness.Read();
  EXPECT_EQ(t.sends, 1u);
  EXPECT_EQ(t.askedMs, 100u);
  EXPECT_EQ(t.periodMs, 310u);
}

}  // namespace
}  // namespace hw::test
