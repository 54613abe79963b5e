// The quieter alerts on the frozen clock: the round-trip limit's hysteresis, flap
// damping with its actions held back, and hosts behind parents.
#include <ostream>
#include <string>
#include <vector>

#include "core/HostList.h"
#include "probe/AlertDecision.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

// The events the sink was given, one character each: the state's digit for a state
// event, O over the limit, B back within it, F flapping, S stopped flapping; an event
// that is only listed and logged stands in brackets.
std::string Events(const RecordingSink& sink, const HostRecord* only = nullptr) {
  std::string out;
  for (size_t i = 0; i < sink.states.size(); ++i) {
    if (only != nullptr && sink.hosts[i] != only) continue;
    static const char kKinds[] = "-OBFS";
    char c = sink.kinds[i] == kAlertNone ? static_cast<char>('0' + sink.states[i]) : kKinds[sink.kinds[i]];
    out += sink.quiet[i] ? std::string("(") + c + ")" : std::string(1, c);
  }
  return out;
}

// Runs outcomes on a host: R reply (of rtt ms), T timeout; blanks group.
// The loss-rate trigger is off: its events would stand between those looked at here.
class AlertingTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    currentSettings->lostRateOn = 0;
  }
  void Run(HostRecord& h, const std::string& outcomes, uint32_t rtt = 10) {
    for (char c : outcomes) {
      if (c == 'R') Reply(h, rtt);
      if (c == 'T') Timeout(h);
    }
  }
};

struct RttCase {
  const char* name;
  uint32_t hostLimit;     // the host's own, 0: none
  uint32_t defaultLimit;  // rttLimitMs
  std::vector<uint32_t> rtts;
  const char* events;
};

const RttCase kRttCases[] = {
    {"nine slow replies are not yet ten", 100, 0, {150, 150, 150, 150, 150, 150, 150, 150, 150}, ""},
    {"the tenth makes the median", 100, 0, {150, 150, 150, 150, 150, 150, 150, 150, 150, 150}, "O"},
    {"a median at the limit is within it", 100, 0, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, ""},
    {"the default applies to a host without its own", 0, 100, {150, 150, 150, 150, 150, 150, 150, 150, 150, 150}, "O"},
    {"the host's own limit wins", 200, 100, {150, 150, 150, 150, 150, 150, 150, 150, 150, 150}, ""},
    {"no limit, no event", 0, 0, {900, 900, 900, 900, 900, 900, 900, 900, 900, 900}, ""},
    {"one slow reply moves no median", 100, 0, {10, 10, 10, 10, 10, 10, 10, 10, 10, 900, 10}, ""},
    // Raised at 150; 90 ms is still over 80 %: nothing; at 80 ms (80 %) it clears.
    {"between 80 % and the limit stays over",
     100,
     0,
     {150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90},
     "O"},
    {"at 80 % it is back",
     100,
     0,
     {150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80},
     "OB"},
    {"around the limit it reports once",
     100,
     0,
     {150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 95, 105, 95, 105, 95, 105, 95, 105, 95, 105, 95, 105},
     "O"},
};

void PrintTo(const RttCase& c, std::ostream* os) { *os << c.name; }

class RttLimitTest : public AlertingTest, public ::testing::WithParamInterface<RttCase> {};

TEST_P(RttLimitTest, MedianOfTheLastTenAgainstTheLimit) {
  const RttCase& c = GetParam();
  currentSettings->rttLimitMs = c.defaultLimit;
  HostRecord& h = NewHost();
  h.timeout = 5000;
  h.alerting.rttLimitMs = c.hostLimit;
  Run(h, "RRRR");  // settles up at 10 ms
  ForgetRtts(h.alerting);
  sink = RecordingSink();
  for (uint32_t rtt : c.rtts) Reply(h, rtt);
  EXPECT_EQ(Events(sink), c.events);
  // Slow is not down.
  EXPECT_EQ(h.eventState, kStateUp);
  EXPECT_EQ(h.reportedState, kStateUp);
  for (size_t i = 0; i < sink.kinds.size(); ++i) {
    // The event carries the median that decided it, in µs.
    if (sink.kinds[i] == kAlertRttOver) {
      EXPECT_EQ(sink.medians[i], 150000u);
    } else if (sink.kinds[i] == kAlertRttBack) {
      EXPECT_EQ(sink.medians[i], 80000u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RttLimitTest, ::testing::ValuesIn(kRttCases));

TEST(RttMedian, MeanOfTheMiddleTwoInMicroseconds) {
  HostAlerting a;
  for (uint32_t us : {9000u, 1000u, 8000u, 2000u, 7000u, 3000u, 6000u, 4000u, 5000u}) RecordRtt(a, us);
  EXPECT_EQ(RttMedian(a), 0u);  // nine are not ten
  RecordRtt(a, 5001);
  EXPECT_EQ(RttMedian(a), 5000u);  // (5000 + 5001) / 2, truncated
  RecordRtt(a, 100000);            // replaces the oldest, 9000
  EXPECT_EQ(RttMedian(a), 5000u);
}

TEST_F(AlertingTest, ADownHostForgetsItsSlowRepliesAndStartsAfresh) {
  HostRecord& h = NewHost();
  h.timeout = 5000;
  h.alerting.rttLimitMs = 100;
  Run(h, "RRRRRRRRRR", 150);
  EXPECT_EQ(Events(sink), "O");
  Run(h, "TTTT RRRR", 150);
  // Down and up; four replies are no median of ten, so no second "over" yet.
  EXPECT_EQ(Events(sink), "O20");
  Run(h, "RRRRRR", 150);
  EXPECT_EQ(Events(sink), "O20O");
}

TEST(FlapWeights, ShareOfTheNewestChanges) {
  EXPECT_DOUBLE_EQ(FlapPercent(0), 0.0);
  EXPECT_NEAR(FlapPercent(0b1), 25.06, 0.01);
  EXPECT_NEAR(FlapPercent(0b11), 43.85, 0.01);
  EXPECT_NEAR(FlapPercent(0b111), 57.95, 0.01);
  // An old change weighs less than a new one.
  EXPECT_LT(FlapPercent(0b10), FlapPercent(0b01));
  EXPECT_NEAR(FlapPercent((1u << kFlapWindow) - 1), 100.0, 1e-9);
}

struct FlapCase {
  const char* name;
  const char* outcomes;
  const char* events;
};

const FlapCase kFlapCases[] = {
    // Down, up, then the third change in a row: listed only, and one "flapping".
    {"three changes in a row flap", "RRRR TTTT RRRR TTTT", "20(2)F"},
    {"while flapping the changes are quiet", "RRRR TTTT RRRR TTTT RRRR TTTT", "20(2)F(0)(2)"},
    // Five steady decisions of 20 outcomes bring 58 % under 25 %: one "stopped".
    {"steady again it stops once",
     "RRRR TTTT RRRR TTTT RRRR"
     "RRRRRRRRRRRRRRRRRRRR RRRRRRRRRRRRRRRRRRRR RRRRRRRRRRRRRRRRRRRR RRRRRRRRRRRRRRRRRRRR RRRRRRRRRRRRRRRRRRRR",
     "20(2)F(0)S"},
    // A second outage within a few steady decisions of the first is a flap.
    {"two short outages close together flap", "RRRR TTTT RRRRRRRRRRRRRRRRRRRRRRRR TTTT RRRR", "202(0)F"},
    {"blips settle back and count as steady", "RRRR T RRRR T RRRR T RRRR TTTT RRRR", "20"},
};

void PrintTo(const FlapCase& c, std::ostream* os) { *os << c.name; }

class FlapTest : public AlertingTest, public ::testing::WithParamInterface<FlapCase> {};

TEST_P(FlapTest, ChangesAmongTheRecentDecisions) {
  currentSettings->flapDetection = 1;
  HostRecord& h = NewHost();
  Run(h, GetParam().outcomes);
  EXPECT_EQ(Events(sink), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Table, FlapTest, ::testing::ValuesIn(kFlapCases));

TEST_F(AlertingTest, OutagesTenSteadyDecisionsApartDoNotFlap) {
  currentSettings->flapDetection = 1;
  HostRecord& h = NewHost();
  const std::string steady(4 + 10 * kFlapSteadyOutcomes, 'R');
  Run(h, "RRRR TTTT" + steady + "TTTT" + steady + "TTTT" + steady);
  EXPECT_EQ(Events(sink), "202020");
}

TEST_F(AlertingTest, AFirstOutageIsReportedAtTheSameOutcomeWithFlapDetection) {
  // Outcome by outcome, the same states and events with flap detection on and off.
  const std::string outcomes = "RRRRRRRRRRRRRRRRRRRRRRRRR TTTT RRRR";
  std::vector<std::string> runs;
  for (uint8_t on : {0, 1}) {
    currentSettings->flapDetection = on;
    HostRecord& h = NewHost(on == 0 ? 0x0100000A : 0x0200000A);
    std::string trace;
    for (char c : outcomes) {
      size_t before = sink.states.size();
      Run(h, std::string(1, c));
      trace += static_cast<char>('0' + h.eventState);
      if (sink.states.size() != before) trace += "!" + std::to_string(sink.states.back());
    }
    runs.push_back(trace);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0].find("2!2"), std::string::npos);
}

TEST_F(AlertingTest, StoppedFlappingNamesTheStateItSettledIn) {
  currentSettings->flapDetection = 1;
  HostRecord& h = NewHost();
  Run(h, "RRRR TTTT RRRR TTTT");
  EXPECT_EQ(h.alerting.flapping, 1);
  // It stays down: five steady decisions later it stopped flapping, down.
  Run(h, std::string(100, 'T'));
  ASSERT_EQ(Events(sink), "20(2)FS");
  EXPECT_EQ(sink.states.back(), kStateDown);
  EXPECT_EQ(h.alerting.flapping, 0);
}

TEST_F(AlertingTest, TurningFlapDetectionOffEndsItQuietly) {
  currentSettings->flapDetection = 1;
  HostRecord& h = NewHost();
  Run(h, "RRRR TTTT RRRR TTTT");
  currentSettings->flapDetection = 0;
  Run(h, "RRRR");
  EXPECT_EQ(Events(sink), "20(2)F0");
  EXPECT_EQ(h.alerting.flapping, 0);
}

// Parents: P at 10.0.0.1, its child C at 10.0.0.2, C's child G at 10.0.0.3; all up.
class ParentTest : public AlertingTest {
 protected:
  void SetUp() override {
    AlertingTest::SetUp();
    p = &NewHost(0x0100000A);
    c = &NewHost(0x0200000A);
    g = &NewHost(0x0300000A);
    c->alerting.parent = "10.0.0.1";
    g->alerting.parent = "10.0.0.2";
    Run(*p, "RRRR");
    Run(*c, "RRRR");
    Run(*g, "RRRR");
  }
  // "P:TTTT C:T": the outcomes of each host in turn.
  void Script(const std::string& script) {
    for (size_t i = 0; i < script.size();) {
      if (script[i] == ' ') {
        ++i;
        continue;
      }
      HostRecord* h = script[i] == 'P' ? p : script[i] == 'C' ? c : g;
      size_t end = script.find(' ', i);
      if (end == std::string::npos) end = script.size();
      Run(*h, script.substr(i + 2, end - i - 2));
      i = end;
    }
  }
  HostRecord* p = nullptr;
  HostRecord* c = nullptr;
  HostRecord* g = nullptr;
};

struct ParentCase {
  const char* name;
  const char* script;
  const char* parentEvents;
  const char* childEvents;
  int32_t childState;  // at the end
};

const ParentCase kParentCases[] = {
    // The parent is changing when the child would go down: the child waits.
    {"held while the parent is changing", "P:T C:TTTT", "", "", kStateChanging},
    {"unreachable once the parent is down", "P:T C:TTTT P:TTT C:T", "2", "(5)", kStateUnreachable},
    // The parent came back at once: the child's own outage is reported.
    {"the parent settles back up: the child is down", "P:T C:TTTT P:RRRR C:T", "", "2", kStateDown},
    {"back from unreachable without an up mail", "P:T C:TTTT P:TTT C:T P:RRRR C:RRRR", "20", "(5)(0)", kStateUp},
    {"down before the parent: its up mail", "C:TTTT P:TTTT C:T P:RRRR C:RRRR", "20", "20", kStateUp},
    {"unreachable, then down on its own after the parent is back", "P:TTTT C:TTTT P:RRRR C:T", "20", "(5)2",
     kStateDown},
    {"a parent that is down already: unreachable at once", "P:TTTT C:TTTT", "2", "(5)", kStateUnreachable},
    {"a parent that is up: the child is down", "C:TTTT", "", "2", kStateDown},
};

void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name << ": " << c.script; }

class ParentTableTest : public ParentTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ParentTableTest, ChildBehindItsParent) {
  const ParentCase& k = GetParam();
  Script(k.script);
  EXPECT_EQ(Events(sink, p), k.parentEvents);
  EXPECT_EQ(Events(sink, c), k.childEvents);
  EXPECT_EQ(c->eventState, k.childState);
}

INSTANTIATE_TEST_SUITE_P(Table, ParentTableTest, ::testing::ValuesIn(kParentCases));

TEST_F(ParentTest, AChainWaitsForItsRoot) {
  Script("P:T C:TTTT G:TTTT");
  EXPECT_EQ(c->eventState, kStateChanging);
  EXPECT_EQ(g->eventState, kStateChanging);  // its parent is held, so changing
  Script("P:TTT C:T G:T");
  EXPECT_EQ(Events(sink), "2(5)(5)");
  EXPECT_EQ(g->eventState, kStateUnreachable);
  Script("P:RRRR C:RRRR G:RRRR");
  EXPECT_EQ(Events(sink), "2(5)(5)0(0)(0)");
}

TEST_F(ParentTest, ASuspendedParentIsNoParent) {
  Script("P:T");
  p->options.fetch_or(kHostOptionSuspended);
  Script("C:TTTT");
  EXPECT_EQ(Events(sink, c), "2");
}

TEST_F(ParentTest, DeletingAParentLeavesItsChildrenWithout) {
  const RowRange first{0, 0};
  ASSERT_EQ(DeleteRows({&first, 1}), 1u);
  EXPECT_TRUE(c->alerting.parent.empty());
  EXPECT_EQ(g->alerting.parent, "10.0.0.2");  // its parent is still listed
  Script("C:TTTT");
  EXPECT_EQ(Events(sink, c), "2");
}

TEST_F(ParentTest, ParentsAreFoundByAddressOrNameNotByRow) {
  // The rows change places; the parent is the same host.
  ASSERT_EQ(MoveRowDown(0), 1);
  EXPECT_EQ(FindParent(*c), p);
  Script("P:TTTT C:TTTT");
  EXPECT_EQ(Events(sink, c), "(5)");
}

TEST_F(ParentTest, LoopsAreRefused) {
  // G is behind C, C behind P: P behind G would close the loop.
  EXPECT_TRUE(ParentMakesLoop(*p, "10.0.0.3"));
  EXPECT_TRUE(ParentMakesLoop(*p, "10.0.0.2"));
  EXPECT_TRUE(ParentMakesLoop(*c, "10.0.0.2"));  // itself
  EXPECT_FALSE(ParentMakesLoop(*g, "10.0.0.1"));
  EXPECT_FALSE(ParentMakesLoop(*p, ""));
  EXPECT_EQ(ParentLoopMessage(*p, "10.0.0.3"),
            "the parent 10.0.0.3 would make a loop of parents: it is behind 10.0.0.1 itself");
  EXPECT_EQ(ParentLoopMessage(*c, "10.0.0.2"), "a host cannot be its own parent: 10.0.0.2");
}

TEST_F(ParentTest, ALoadedLoopOrMissingParentIsDroppedWithAWarning) {
  p->alerting.parent = "10.0.0.3";  // P -> G -> C -> P
  HostRecord& lone = NewHost(0x0400000A);
  lone.alerting.parent = "10.9.9.9";
  std::vector<std::string> warnings;
  EXPECT_EQ(DropBrokenParents(&warnings), 2u);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("the parent 10.9.9.9 is not listed"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("made a loop of parents"), std::string::npos) << warnings[1];
  EXPECT_FALSE(ParentMakesLoop(*p, p->alerting.parent));
  int withParent = !p->alerting.parent.empty() + !c->alerting.parent.empty() + !g->alerting.parent.empty();
  EXPECT_EQ(withParent, 2);
}

}  // namespace
}  // namespace hw::test
