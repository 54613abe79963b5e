// The state decision driven by sequences of probe outcomes under different triggers.
#include <cctype>
#include <ostream>
#include <string>

#include "probe/HostState.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

// Plays strings of probe outcomes into a fresh host record and checks the state after each one,
// the events raised and the row images drawn. A table row sets the triggers through
// currentSettings, and the fixture's Reply, Timeout and TtlExpired feed the record, whose effects
// are read back from sink and rows. The closing test calls the decision function directly, without
// a record or fixture. Order matters: settings are written before the first outcome, since each
// outcome is judged at once.
struct StateCase {
  const char* name;
  bool continuousLostOn;
  int32_t count;
  bool lostRateOn;
  int32_t percent;
  // R reply, T timeout, X time exceeded; blanks only group the outcomes.
  const char* outcomes;
  // eventState after every outcome.
  const char* states;
  // The states reported as events, in order.
  const char* events;
};

// A change of outcome restarts the run at 0, so with count 3 a host that was answering needs four
// losses: runs 0, 1, 2, 3 give 1112. A new record already counts as lost, so its first loss makes
// the run 1 and the third settles it, hence 4422. Count -1 becomes the largest unsigned value,
// which these runs never reach, so the state stays 1.
const StateCase kCases[] = {
    {"count 3 down and up", true, 3, false, 5, "R TTTT RRRR", "1 1112 1110", "20"},
    {"both triggers off follow every outcome", false, 3, false, 5, "R T X R T", "0 2 2 0 2", "202"},
    {"one loss in 20 is 5.00 percent, in 21 it is 4.76", true, 3, true, 5, "RRRRRRRRRR T RRRRRRRRR R",
     "1110000000 4 444444444 0", "40"},
    {"never answering under the defaults", true, 3, true, 5, "TTTT", "4422", "42"},
    {"a down host never goes to 4", true, 3, true, 5, "RRRR TTTT TTTT", "1110 4442 2222", "42"},
    {"settling back raises nothing", true, 3, false, 5, "RRRR TT RRRR", "1110 11 1110", ""},
    {"up from the first probe raises nothing", false, 3, true, 50, "RRR", "000", ""},
    {"the count is compared unsigned", true, -1, false, 5, "TTTTT RRRRR", "11111 11111", ""},
    {"count 0 settles at once", true, 0, false, 5, "T R", "2 0", "20"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name << ": " << c.outcomes; }

class StateMachineTest : public MonitorTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateMachineTest, OutcomesGiveStatesAndEvents) {
  const StateCase& c = GetParam();
  currentSettings->continuousLostOn = c.continuousLostOn;
  currentSettings->continuousLostCount = c.count;
  currentSettings->lostRateOn = c.lostRateOn;
  currentSettings->lostRatePercent = c.percent;
  HostRecord& h = NewHost();
  std::string states;
  for (const char* p = c.outcomes; *p != '\0'; ++p) {
    switch (*p) {
      case 'R':
        Reply(h);
        break;
      case 'T':
        Timeout(h);
        break;
      case 'X':
        TtlExpired(h);
        break;
      default:
        // Blanks are copied so that both strings keep the same grouping and can be compared whole.
        states += *p;
        continue;
    }
    states += static_cast<char>('0' + h.eventState);
  }
  EXPECT_EQ(states, c.states);
  std::string events;
  for (int s : sink.states) events += static_cast<char>('0' + s);
  EXPECT_EQ(events, c.events);
  // The image follows every change of eventState and only those.
  std::string images;
  for (const RowCall& call : rows.calls) {
    if (call.kind == 'I') images += static_cast<char>('0' + call.image);
  }
  std::string changes;
  // A new record starts in state 1, so leading 1s are no change: "1 1112 1110" gives "210".
  char last = '1';
  for (char s : states) {
    if (s != ' ' && s != last) changes += last = s;
  }
  EXPECT_EQ(images, changes);
  if (!events.empty()) {
    EXPECT_EQ(h.reportedState, static_cast<uint8_t>(events.back() - '0'));
  }
}

// Test names may hold only letters, digits and underscores and must be unique, so two case names
// must not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Triggers, StateMachineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST_F(MonitorTest, TheEventSeesTheRecordAsReported) {
  HostRecord& h = NewHost();
  Timeout(h);  // defaults: 100 % while changing
  ASSERT_EQ(sink.states, std::vector<int>{kStateLostRate});
  EXPECT_EQ(sink.lostRates, std::vector<std::string>{"100.00%"});
  EXPECT_EQ(h.reportedState, kStateLostRate);
}

TEST_F(MonitorTest, AHostWithoutAnyOutcomeRaisesNothing) {
  currentSettings->continuousLostOn = 0;  // every outcome would count at once
  HostRecord& h = NewHost();
  monitor.UpdateHostState(h);  // as after the host dialog or a rebuild of the list
  EXPECT_TRUE(sink.states.empty());
  EXPECT_EQ(h.eventState, kStateChanging);
  // The record's initial "lost" outcome must not count as a probe; only this real loss may report
  // the host down.
  Timeout(h);
  EXPECT_EQ(sink.states, std::vector<int>{kStateDown});
}

TEST(HostState, DecisionTable) {
  struct Case {
    StateTriggers t;
    uint32_t runLength;
    uint8_t lastOutcome;
    float lostRate;
    int32_t state;
  };
  const StateTriggers defaults;
  const StateTriggers off{false, 3, false, 5};
  // The rate limit is inclusive: 4.99 stays up, 5.0 does not. A settled loss wins over the rate,
  // and with both triggers off the run and rate are ignored.
  const Case cases[] = {
      {defaults, 2, 1, 0.0f, kStateChanging}, {defaults, 3, 1, 0.0f, kStateUp},  {defaults, 3, 0, 100.0f, kStateDown},
      {defaults, 2, 0, 5.0f, kStateLostRate}, {defaults, 9, 1, 4.99f, kStateUp}, {defaults, 9, 1, 5.0f, kStateLostRate},
      {off, 0, 0, 100.0f, kStateDown},        {off, 0, 1, 100.0f, kStateUp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideHostState(c.t, c.runLength, c.lastOutcome, c.lostRate), c.state)
        << "runLength " << c.runLength << " lastOutcome " << int(c.lastOutcome) << " rate " << c.lostRate;
  }
}

}  // namespace
}  // namespace hw::test
