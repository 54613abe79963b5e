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

// A table no larger than the burst goes out in its first pass and stays together: one
// pass an interval, each sending every host.
TEST_F(PassTest, ASmallTableGoesOutAtOnceAndKeepsOnePassAnInterval) {
  TickClock::Freeze(t0);
  const uint32_t hosts = 1000;
  for (uint32_t i = 0; i < hosts; ++i) AddTestHost(1000, 400);
  AnswerEverything();
  const std::vector<Tick> passes = RunUntil(t0 + 5001);
  std::vector<Tick> ticks = SendTicks();
  ASSERT_EQ(ticks.size(), 6u * hosts);
  for (size_t k = 0; k < ticks.size(); ++k) ASSERT_EQ(ticks[k], 1000u * (k / hosts)) << "request " << k;
  EXPECT_EQ(passes.size(), 6u);
}

TEST_F(PassTest, AHostFallingDueJustAfterItsVisitGoesInThatPassAndNeverEarly) {
  // One host falls due 5 ms after the pass starts, one 300 ms after: the first is held
  // and sent when it falls due, the second waits for a later pass. On the frozen clock
  // nothing falls due while the pass runs, so nothing is held.
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running clock" : "frozen clock");
    DestroyGroups();
    HostTableFixture::SetUp();
    socket.sent.clear();
    if (running) {
      TickClock::RunFrom(t0);
    } else {
      TickClock::Freeze(t0);
    }
    HostRecord& soon = AddTestHost(1000, 2000);
    HostRecord& later = AddTestHost(1000, 2000);
    const Tick start = GetTickCount();
    soon.lastSendTick.store(start - 995);
    later.lastSendTick.store(start - 700);
    CPingSender fresh{socket};
    fresh.SetNextWait(kMaxPassPeriodMs);
    ASSERT_EQ(fresh.ProbePass(group(), 0, start), kPassDone);
    EXPECT_EQ(later.sentCount.load(), 0u);
    if (!running) {
      EXPECT_EQ(soon.sentCount.load(), 0u);
      continue;
    }
    ASSERT_EQ(soon.sentCount.load(), 1u);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_FALSE(TickBefore(socket.sent[0].tick, start + 5));  // not before it fell due
    EXPECT_EQ(soon.lastSendTick.load(), start + 5);            // its schedule holds
  }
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
    // A worker of its own for each table: one that probed an earlier table keeps what
    // it learnt of its slots, and a record made at a freed one's address looks the same.
    CPingSender fresh{socket};
    fresh.Work();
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

TEST_F(PassTest, AHostOfAnotherShareIsNeverSentTo) {
  TickClock::Freeze(t0);
  AnswerEverything();
  HostRecord& other = AddTestHost();
  other.flags.fetch_or(kHostFlagOtherShare);
  HostRecord& mine = AddTestHost();
  RunUntil(t0 + 10000);
  EXPECT_EQ(other.sentCount.load(), 0u);
  EXPECT_GT(mine.sentCount.load(), 5u);
  for (const auto& s : socket.sent) EXPECT_EQ(s.ipAddress, mine.ipAddress.load());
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

// The receiver lags (a busy machine): it has handled what arrived until t0 + 1500 when
// both requests reach their deadline. The reply of host 0 reached the machine at
// t0 + 1900 and is read only after the deadline; host 1 never answers.
TEST_F(PassTest, ATimelyReplyReadAfterTheDeadlineCountsAndTheSilentHostStillTimesOut) {
  TickClock::Freeze(t0);
  HostRecord& a = AddTestHost(1000, 2000);
  HostRecord& b = AddTestHost(1000, 2000);
  sender.Work();
  ASSERT_EQ(socket.sent.size(), 2u);
  socket.MarkReadUntil(t0 + 1500);
  TickClock::Advance(2000);
  sender.SetNextWait(kMaxPassPeriodMs);
  sender.Work();
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 0u);  // both held open for the receiver
  EXPECT_EQ(sender.Period(), kMinPassPeriodMs);  // and judged again soon
  TickClock::Advance(30);
  ASSERT_EQ(Feed(ReplyTo(socket.sent[0].bytes), t0 + 1900), kMatchReply);
  socket.MarkReadUntil(GetTickCount());  // the socket is empty now
  TickClock::Advance(20);
  sender.Work();
  ASSERT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
  EXPECT_EQ(window.posted.back().lParam, 1);
  EXPECT_EQ(b.pendingSince.load(), 0u);
  // The window thread is slow too: the matched reply waits for its accounting, with
  // neither a timeout nor a new request, however long that takes.
  RunUntil(t0 + 12000);
  EXPECT_EQ(a.recvCount.load(), 1u);
  EXPECT_EQ(a.sentCount.load(), 1u);
  EXPECT_EQ(a.pendingSince.load(), t0);
  for (const auto& m : window.posted) EXPECT_FALSE(m.message == WM_PING_TIMEOUT && m.lParam == 0);
}

// The receiver matched the reply in time, then fell behind (its marks stay before the
// request's deadline), and the window thread has not accounted the reply yet. The
// request is answered: it neither times out nor makes the passes come every 50 ms, as
// a request whose reply may still be queued would; the passes keep their own period.
TEST_F(PassTest, AMatchedReplyWaitingForTheWindowHoldsNoPassUp) {
  TickClock::Freeze(t0);
  HostRecord& h = AddTestHost(1000, 2000);
  sender.Work();
  ASSERT_EQ(socket.sent.size(), 1u);
  ASSERT_EQ(Feed(ReplyTo(socket.sent[0].bytes), t0 + 10), kMatchReply);
  socket.MarkReadUntil(t0 + 500);
  TickClock::Advance(sender.Period());
  auto passes = RunUntil(t0 + 12000);
  std::vector<Tick> rel;
  for (Tick p : passes) rel.push_back(p - t0);
  EXPECT_EQ(rel, (std::vector<Tick>{1000, 3000, 5000, 7000, 9000, 11000}));
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 0u);
  EXPECT_EQ(h.sentCount.load(), 1u);
  EXPECT_EQ(h.pendingSince.load(), t0);
}

// A receiver that stops marking its progress holds a timeout up only so long; one that
// has ended holds nothing up.
TEST_F(PassTest, AStalledReceiverHoldsTimeoutsUpOnlySoLong) {
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "receiver ended" : "receiver stalled");
    DestroyGroups();
    HostTableFixture::SetUp();
    window.posted.clear();
    TickClock::Freeze(t0);
    HostRecord& h = AddTestHost(1000, 2000);
    sender.Work();
    socket.MarkReadUntil(t0 + 1500);
    if (ended) socket.EndReadMarks();
    Tick deadline = t0 + 2000;
    Tick judged = 0;
    while (judged == 0 && TickBefore(GetTickCount(), deadline + kMaxReadLagMs + 100)) {
      TickClock::Advance(sender.Period());
      sender.Work();
      if (window.Count(WM_PING_TIMEOUT) != 0) judged = GetTickCount();
    }
    EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 1u);
    EXPECT_EQ(h.probeResult.load(), kProbeTimedOut);
    // Without marks the timeout is found by the usual pass at t0 + 3000; a stalled
    // receiver's lag makes the passes come every 50 ms until the lag is used up.
    EXPECT_EQ(TickElapsed(deadline, judged), ended ? 1000u : kMaxReadLagMs);
  }
}

// A whole table due at once goes out spread over its first interval, each pass taking
// its share; from then on every host is sent to at exactly its own interval.
TEST_F(PassTest, AFullTableIsSpreadOverTheIntervalAndEachHostKeepsItsOwn) {
  struct Case {
    const char* name;
    uint32_t hosts;
    uint32_t intervals[2];  // alternating between the hosts
  };
  const Case cases[] = {
      {"one interval", 8000, {1000, 1000}},
      {"two intervals", 12000, {500, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    HostTableFixture::SetUp();
    socket.sent.clear();
    CPingSender spread{socket};
    TickClock::Freeze(t0);
    for (uint32_t i = 0; i < c.hosts; ++i) AddTestHost(c.intervals[i % 2], 400);
    AnswerEverything();
    std::vector<std::vector<Tick>> sends(c.hosts);
    size_t seen = 0;
    size_t mostInOnePass = 0;
    while (TickBefore(GetTickCount(), t0 + 6000)) {
      spread.Work();
      mostInOnePass = std::max(mostInOnePass, socket.sent.size() - seen);
      for (; seen < socket.sent.size(); ++seen) {
        uint32_t slot = ntohl(socket.sent[seen].ipAddress) - ntohl(FirstTestHost());
        sends[slot].push_back(socket.sent[seen].tick - t0);
      }
      TickClock::Advance(spread.Period());
    }
    // A 50 ms pass: the hosts falling due in it, and a share of the table's rate
    // times 50 ms, a quarter more, and kMinSendBurst of those waiting for their first
    // request.
    double perMs = 0.5 * c.hosts / c.intervals[0] + 0.5 * c.hosts / c.intervals[1];
    EXPECT_LE(mostInOnePass, static_cast<size_t>(perMs * 50 * 2.25) + kMinSendBurst);
    EXPECT_LT(mostInOnePass, c.hosts / 4);
    for (uint32_t i = 0; i < c.hosts; ++i) {
      SCOPED_TRACE(testing::Message() << "host " << i);
      ASSERT_GE(sends[i].size(), 2u);
      EXPECT_LT(sends[i][0], 1000u);  // the whole table goes out within a second
      for (size_t k = 1; k < sends[i].size(); ++k) ASSERT_EQ(sends[i][k] - sends[i][k - 1], c.intervals[i % 2]);
    }
  }
}

// A host's requests keep to its own schedule, whatever the pass grid: each is due one
// interval after the one before it was due, not after it went out. Passes that wake
// late (by a pseudo-random 0 to 30 ms, as a loaded machine's timer does), or that
// another host's interval keeps on a 70 ms grid, send late, but the lateness does not
// add up: 1000 requests at 1000 ms span 1000 s within one pass.
TEST_F(PassTest, ThousandRequestsAtASecondTakeAThousandSeconds) {
  struct Case {
    const char* name;
    uint32_t lateWakeUpMs;   // at most, per pass
    uint32_t otherInterval;  // 0: no other host
  };
  const Case cases[] = {
      {"late wake-ups", 30, 0},
      {"another host at 70 ms", 0, 70},
      {"both", 30, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    HostTableFixture::SetUp();
    socket.sent.clear();
    CPingSender timed{socket};
    TickClock::Freeze(t0);
    AnswerEverything();
    const uint32_t watched = AddTestHost(1000, 2000).ipAddress.load();
    if (c.otherInterval != 0) AddTestHost(c.otherInterval, 2000);
    std::vector<Tick> sends;
    uint32_t seed = 12345;
    while (sends.size() < 1001) {
      timed.Work();
      for (const auto& sent : socket.sent) {
        if (sent.ipAddress == watched) sends.push_back(sent.tick);
      }
      socket.sent.clear();
      seed = seed * 1103515245u + 12345u;
      uint32_t late = c.lateWakeUpMs == 0 ? 0 : (seed >> 16) % (c.lateWakeUpMs + 1);
      TickClock::Advance(timed.Period() + late);
    }
    EXPECT_NEAR(static_cast<double>(sends[1000] - sends[0]), 1000000.0, kMinPassPeriodMs);
  }
}

// One pass, the one due at t0 + 3000, comes late. A pass a little late sends late and
// the next request is due on the host's own schedule again; one so late that the next
// request would follow within half an interval (a stalled worker, a suspended machine)
// starts the schedule afresh from its send, with no burst of requests to catch up.
TEST_F(PassTest, ALatePassShiftsOnlyItsOwnSendsAndAFarLateOneStartsAfresh) {
  struct Case {
    uint32_t lateMs;
    std::vector<Tick> sends;
  };
  const Case cases[] = {
      {0, {0, 1000, 2000, 3000, 4000, 5000, 6000}},      {200, {0, 1000, 2000, 3200, 4000, 5000, 6000}},
      {500, {0, 1000, 2000, 3500, 4000, 5000, 6000}},    {501, {0, 1000, 2000, 3501, 4501, 5501}},
      {5000, {0, 1000, 2000, 8000, 9000, 10000, 11000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lateMs);
    DestroyGroups();
    HostTableFixture::SetUp();
    socket.sent.clear();
    CPingSender timed{socket};
    TickClock::Freeze(t0);
    AnswerEverything();
    AddTestHost(1000, 2000);
    bool delayed = false;
    while (TickBefore(GetTickCount(), t0 + c.sends.back() + 1)) {
      if (!delayed && !TickBefore(GetTickCount(), t0 + 3000)) {
        TickClock::Advance(c.lateMs);
        delayed = true;
      }
      timed.Work();
      TickClock::Advance(timed.Period());
    }
    EXPECT_EQ(SendTicks(), c.sends);
  }
}

// Between two full walks a pass goes by the hosts with nothing due; an edit made
// meanwhile (here a far shorter interval) takes effect at the next full walk at the
// latest, and the host keeps its new interval from then on.
TEST_F(PassTest, AnEditToAHostPassedByTakesEffectByTheNextFullWalk) {
  TickClock::Freeze(t0);
  AnswerEverything();
  HostRecord& edited = AddTestHost(60000, 2000);
  AddTestHost(100, 2000);  // keeps the passes coming every 100 ms
  RunUntil(t0 + 300);
  edited.interval = 200;
  RunUntil(t0 + 2000);
  std::vector<Tick> sends;
  for (const auto& sent : socket.sent) {
    if (sent.ipAddress == FirstTestHost()) sends.push_back(sent.tick - t0);
  }
  EXPECT_EQ(sends, (std::vector<Tick>{0, kFullWalkMs, kFullWalkMs + 200, kFullWalkMs + 400, kFullWalkMs + 600,
                                      kFullWalkMs + 800}));
}

// The worker comes late: after 3 s on time, every pass wakes 210 ms after the period it
// chose. The hosts, asked for every 100 ms, are then probed every 310 ms; the passes'
// sums show it, and the decision tells it once after 5 s, with those figures. Once the
// passes come on time again it is cleared after 5 s.
TEST_F(PassTest, AWorkerThatComesLateIsSeenBehindAndCaughtUpAgain) {
  TickClock::Freeze(t0);
  // The view's part, with each reply matched 1 ms after its request.
  window.onSend = [this](uint32_t message) -> LRESULT {
    if (message != WM_PASS_BEGIN) return 0;
    for (uint32_t i = 0; i < group().count.load(); ++i) {
      HostRecord& h = *group().Slot(i);
      if (Tick sent = h.pendingSince.load(); sent != 0) {
        h.replyTick.store(sent + 1);
        h.pendingSince.store(0);
      }
    }
    return 0;
  };
  for (int i = 0; i < 50; ++i) AddTestHost(100, 2000);
  struct Stretch {
    uint32_t lateMs;
    Tick untilMs;  // from t0
  };
  const Stretch stretches[] = {{0, 3000}, {210, 12000}, {0, 20000}};
  BehindSchedule schedule;
  std::vector<std::pair<Tick, BehindSchedule::Change>> told;
  LatenessFigures raised;
  for (const Stretch& s : stretches) {
    while (TickBefore(GetTickCount(), t0 + s.untilMs)) {
      sender.Work();
      BehindSchedule::Change change = schedule.Update(sender.Lateness().Read(), GetTickCount());
      if (change != BehindSchedule::kNoChange) told.emplace_back(GetTickCount() - t0, change);
      if (change == BehindSchedule::kRaised) raised = schedule.Figures();
      TickClock::Advance(sender.Period() + s.lateMs);
    }
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].second, BehindSchedule::kRaised);
  EXPECT_EQ(told[1].second, BehindSchedule::kCleared);
  // 5 s after the first late sample began (samples of at least a second).
  EXPECT_GE(told[0].first, 3000u + kLatenessHoldMs);
  EXPECT_LE(told[0].first, 3000u + kLatenessHoldMs + 2 * kLatenessSampleMs);
  EXPECT_GE(told[1].first, 12000u + kLatenessHoldMs);
  EXPECT_LE(told[1].first, 12000u + kLatenessHoldMs + 2 * kLatenessSampleMs);
  EXPECT_TRUE(raised.behind);
  EXPECT_EQ(raised.achievedMs, 310u);
  EXPECT_EQ(raised.askedMs, 100u);
  EXPECT_EQ(schedule.Figures().achievedMs, 100u);
  EXPECT_FALSE(schedule.Figures().behind);
}

}  // namespace
}  // namespace hw::test
