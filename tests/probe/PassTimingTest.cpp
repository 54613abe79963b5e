// Probe passes driven by the frozen test clock: the worker's loop is played by hand
// (run Work, advance the clock by the period it chose, repeat).
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

class PassTest : public HostTableFixture {
 protected:
  // Runs passes until the clock reaches `until`; returns the ticks at which passes ran.
  std::vector<Tick> RunUntil(Tick until) {
    std::vector<Tick> passes;
    while (TickBefore(GetTickCount(), until)) {
      passes.push_back(GetTickCount());
      sender.Work();
      uint32_t p = sender.Period();
      EXPECT_GE(p, kMinPassPeriodMs);
      EXPECT_LE(p, kMaxPassPeriodMs);
      TickClock::Advance(p);
    }
    return passes;
  }
  std::vector<Tick> SendTicks() const {
    std::vector<Tick> t;
    for (const auto& s : socket.sent) t.push_back(s.tick - t0);
    return t;
  }
  // Plays the view's part for an answered request: the reply accounted at once.
  void AnswerEverything() {
    window.onSend = [this](uint32_t message) -> LRESULT {
      if (message == WM_PASS_BEGIN) {
        for (uint32_t i = 0; i < group().count.load(); ++i) group().Slot(i)->pendingSince.store(0);
      }
      return 0;
    };
  }
  Tick t0 = 1000000;
  CPingSender sender{socket};
};

TEST_F(PassTest, SilentHostIsProbedEvery5000Ms) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost(1000, 2000);
  auto passes = RunUntil(t0 + 15001);
  // Request at t, pass at t+1000 (waiting), t+3000 (timeout found), request at t+5000.
  EXPECT_EQ(SendTicks(), (std::vector<Tick>{0, 5000, 10000, 15000}));
  std::vector<Tick> rel;
  for (Tick p : passes) rel.push_back(p - t0);
  EXPECT_EQ(rel, (std::vector<Tick>{0, 1000, 3000, 5000, 6000, 8000, 10000, 11000, 13000, 15000}));
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 3u);
  EXPECT_EQ(h.probeResult.load(), kProbeTimedOut);
  EXPECT_EQ(h.runLength.load(), 3u);  // a new record's last outcome is already "lost"
  EXPECT_EQ(h.sentCount.load(), 4u);
  EXPECT_EQ(window.Count(WM_PASS_BEGIN), passes.size());
  EXPECT_EQ(window.Count(WM_PASS_END), passes.size());
}

TEST_F(PassTest, TimeoutChangesTheSignatureAndPostsTheSlot) {
  TickClock::Freeze(t0);
  AddTestHost();
  HostRecord& h = AddTestHost();
  uint8_t before[12];
  sender.Work();
  for (int i = 0; i < 12; ++i) before[i] = h.signature[i].load();
  TickClock::Advance(2000);
  sender.Work();
  int changed = 0;
  for (int i = 0; i < 12; ++i) changed += before[i] != h.signature[i].load();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(h.pendingSince.load(), 0u);
  ASSERT_EQ(window.Count(WM_PING_TIMEOUT), 2u);
  EXPECT_EQ(window.posted[1].wParam, 1u);
  EXPECT_EQ(window.posted[1].lParam, 1);
}

TEST_F(PassTest, AnsweringHostIsProbedAtItsInterval) {
  TickClock::Freeze(t0);
  AddTestHost(1000, 2000);
  AnswerEverything();
  RunUntil(t0 + 4001);
  EXPECT_EQ(SendTicks(), (std::vector<Tick>{0, 1000, 2000, 3000, 4000}));
}

TEST_F(PassTest, TimeoutIsNotFoundEarlyAcrossTheTickWrap) {
  // The plain sum pendingSince + timeout wraps to a small number here.
  t0 = 0xFFFFFC18;  // 1000 ms before the wrap
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost(1000, 2000);
  sender.Work();
  ASSERT_EQ(socket.sent.size(), 1u);
  TickClock::Advance(1000);  // tick 0
  sender.Work();
  TickClock::Advance(999);
  sender.Work();
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 0u);
  EXPECT_NE(h.pendingSince.load(), 0u);
  TickClock::Advance(1);  // exactly the timeout
  sender.Work();
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
}

TEST_F(PassTest, NewHostIsProbedInTheFirstPassWhateverTheTick) {
  for (Tick start : {Tick{1000000}, Tick{0x90000000}, Tick{0xFFFFFFF0}}) {
    SCOPED_TRACE(start);
    DestroyGroups();
    HostTableFixture::SetUp();
    TickClock::Freeze(start);
    HostRecord& h = AddTestHost();
    sender.Work();
    EXPECT_EQ(h.sentCount.load(), 1u);
    EXPECT_EQ(h.lastSendTick.load(), start);
  }
  EXPECT_EQ(socket.sent.size(), 3u);
}

TEST_F(PassTest, PausedGroupSendsNothingAndJudgesNothing) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost();
  sender.Work();
  ASSERT_EQ(socket.sent.size(), 1u);
  group().paused.store(1);
  TickClock::Advance(10000);
  EXPECT_EQ(sender.ProbePass(group(), 0, GetTickCount()), kPassRefused);
  // Paused by Stop Service after the view agreed to the pass.
  group().paused.store(0);
  window.onSend = [this](uint32_t message) -> LRESULT {
    if (message == WM_PASS_BEGIN) group().paused.store(1);
    return 0;
  };
  EXPECT_EQ(sender.ProbePass(group(), 0, GetTickCount()), kPassDone);
  EXPECT_EQ(window.sentMessages.back().message, WM_PASS_END);  // passRunning is cleared
  EXPECT_EQ(socket.sent.size(), 1u);
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 0u);
  EXPECT_EQ(h.pendingSince.load(), t0);
  // The outstanding request is judged at the first pass after Start Service.
  window.onSend = nullptr;
  group().paused.store(0);
  sender.Work();
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
  EXPECT_EQ(h.pendingSince.load(), 0u);
}

TEST_F(PassTest, HostsThatAreNotProbed) {
  TickClock::Freeze(t0);
  HostRecord& unresolved = AddTestHost();
  unresolved.ipAddress.store(0);
  unresolved.pendingSince.store(1);  // even an outstanding request is left alone
  HostRecord& deleted = AddTestHost();
  deleted.flags.store(kHostFlagDeleted);
  HostRecord& unusable = AddTestHost();
  unusable.flags.store(kHostFlagUnusable);
  HostRecord& probed = AddTestHost();
  RunUntil(t0 + 10000);
  for (HostRecord* h : {&unresolved, &deleted, &unusable}) {
    EXPECT_EQ(h->sentCount.load(), 0u);
    EXPECT_EQ(h->probeResult.load(), kProbeNone);
  }
  EXPECT_EQ(unresolved.pendingSince.load(), 1u);
  EXPECT_GT(probed.sentCount.load(), 0u);
  for (const auto& m : window.posted) EXPECT_EQ(m.wParam, 3u);
  for (const auto& s : socket.sent) EXPECT_EQ(s.ipAddress, probed.ipAddress.load());
}

TEST_F(PassTest, SuspendedHostHasItsRequestTimedOutThenRests) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost();
  sender.Work();
  h.options |= kHostOptionSuspended;
  RunUntil(t0 + 20000);
  EXPECT_EQ(socket.sent.size(), 1u);
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
  EXPECT_EQ(h.probeResult.load(), kProbeTimedOut);
}

TEST_F(PassTest, PeriodFollowsTheEarliestDueHostWithin50To2000) {
  struct Case {
    std::vector<uint32_t> intervals;
    uint32_t period;
  };
  const Case cases[] = {
      {{}, 2000},         // no host: the longest wait
      {{10}, 50},         // an interval below 50 (configuration files): still 50
      {{300, 700}, 300},  // the earliest host decides
      {{5000}, 2000},     // a long interval: a pass every 2000 ms at least
      {{1000, 120}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    DestroyGroups();
    HostTableFixture::SetUp();
    TickClock::Freeze(t0);
    AnswerEverything();
    for (uint32_t interval : c.intervals) AddTestHost(interval, 2000);
    sender.Work();
    EXPECT_EQ(sender.Period(), c.period);
    // A later pass part-way through the interval waits only for the rest of it.
    if (c.period == 300) {
      TickClock::Advance(100);
      sender.Work();
      EXPECT_EQ(sender.Period(), 200u);
    }
  }
}

TEST_F(PassTest, FastHostGetsOneRequestPerPass) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost(10, 2000);
  AnswerEverything();
  auto passes = RunUntil(t0 + 1000);
  EXPECT_EQ(passes.size(), 20u);
  EXPECT_EQ(h.sentCount.load(), 20u);
}

// The pass decides by the tick it is given, not by a clock of its own; a request is
// stamped with the tick at which it really goes out.
TEST_F(PassTest, PassJudgesByTheTickItIsGiven) {
  TickClock::Freeze(t0);
  HostRecord& waiting = AddTestHost(1000, 2000);
  sender.Work();  // a request at t0
  HostRecord& fresh = AddTestHost(1000, 2000);
  // The clock stands still; the pass is told it is 2000 ms later.
  EXPECT_EQ(sender.ProbePass(group(), 0, t0 + 2000), kPassDone);
  EXPECT_EQ(window.sentMessages.front().wParam, t0);
  EXPECT_EQ(window.sentMessages[window.sentMessages.size() - 2].message, WM_PASS_BEGIN);
  EXPECT_EQ(window.sentMessages[window.sentMessages.size() - 2].wParam, t0 + 2000);
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
  EXPECT_EQ(waiting.pendingSince.load(), 0u);
  EXPECT_EQ(fresh.pendingSince.load(), t0);
  EXPECT_EQ(fresh.lastSendTick.load(), t0);
}

// Every send takes 100 ms: each request carries the tick of its own send, and a host
// that is not due waits from the tick the pass has reached, not from its start.
TEST_F(PassTest, SendsThatTakeTimeCountFromEachHostsOwnSendTick) {
  TickClock::Freeze(t0);
  HostRecord& first = AddTestHost(1000, 2000);
  HostRecord& second = AddTestHost(1000, 2000);
  HostRecord& answered = AddTestHost(1000, 2000);
  answered.lastSendTick = t0 - 500;  // its last request went out 500 ms before the pass
  socket.sendTakesMs = 100;
  sender.Work();
  EXPECT_EQ(first.lastSendTick.load(), t0);
  EXPECT_EQ(second.lastSendTick.load(), t0 + 100);
  EXPECT_EQ(second.pendingSince.load(), t0 + 100);
  EXPECT_EQ(SendTicks(), (std::vector<Tick>{0, 100}));
  // Judged at t0 + 100: 600 of its 1000 ms have passed.
  EXPECT_EQ(sender.Period(), 400u);
}

TEST_F(PassTest, ViewRefusingTheEndMessage) {
  TickClock::Freeze(t0);
  window.onSend = [](uint32_t message) -> LRESULT { return message == WM_PASS_END ? 1 : 0; };
  EXPECT_EQ(sender.ProbePass(group(), 0, GetTickCount()), kPassEndRefused);
  group().window.store(nullptr);
  EXPECT_EQ(sender.ProbePass(group(), 0, GetTickCount()), kPassRefused);
}

TEST_F(PassTest, FailedSendsEndAsTimeoutsWithoutCountingLosses) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost();
  socket.fail = true;
  RunUntil(t0 + 6000);
  EXPECT_EQ(h.sentCount.load(), 0u);
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
  EXPECT_EQ(sender.FailedSends(), 2u);
}

}  // namespace
}  // namespace hw::test
