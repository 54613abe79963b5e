// Reply accounting and the statistics texts of a host's row.
#include <clocale>
#include <string>

#include "probe/HostText.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

TEST_F(MonitorTest, RoundTripsGiveMinMaxTruncatedAverageAndLast) {
  HostRecord& h = NewHost();
  for (uint32_t rtt : {10u, 20u, 31u}) EXPECT_EQ(Reply(h, rtt), kReplyOk);
  EXPECT_EQ(h.rttMin, 10u);
  EXPECT_EQ(h.rttMax, 31u);
  EXPECT_EQ(h.rttAvg, 20u);  // 61 / 3
  EXPECT_EQ(h.rttLast, 31u);
  EXPECT_EQ(h.statsText, "10ms /31ms /20ms /31ms");
  EXPECT_STREQ(h.lostRateText, "0.00%");
  EXPECT_EQ(h.pendingSince.load(), 0u);
}

TEST_F(MonitorTest, AverageAfterALossIsOverTheRepliesOnly) {
  HostRecord& h = NewHost();
  Reply(h, 10);
  Timeout(h);
  Reply(h, 20);
  EXPECT_EQ(h.rttAvg, 15u);  // 30 over 2 replies, not over 3 requests
  EXPECT_EQ(h.statsText, "10ms /20ms /15ms /20ms");
}

TEST_F(MonitorTest, LossRateTexts) {
  HostRecord& fresh = NewHost();
  monitor.UpdateHostState(fresh);
  EXPECT_EQ(fresh.statsText, "0ms /0ms /0ms /0ms");
  EXPECT_STREQ(fresh.lostRateText, "0.00%");

  HostRecord& silent = NewHost();
  Timeout(silent);
  EXPECT_EQ(silent.statsText, "0ms /0ms /0ms /0ms");
  EXPECT_STREQ(silent.lostRateText, "100.00%");

  HostRecord& quarter = NewHost();
  Reply(quarter);
  Reply(quarter);
  Timeout(quarter);
  Reply(quarter);
  EXPECT_STREQ(quarter.lostRateText, "25.00%");
  EXPECT_FLOAT_EQ(quarter.lostRate, 25.0f);

  // More replies counted than requests sent: the count is clamped to the requests.
  HostRecord& over = NewHost();
  over.sentCount = 2;
  over.recvCount = 5;
  monitor.UpdateHostState(over);
  EXPECT_EQ(over.recvCount.load(), 2u);
  EXPECT_STREQ(over.lostRateText, "0.00%");
}

TEST_F(MonitorTest, TimeExceededKeepsStatisticsButClearsLast) {
  HostRecord& h = NewHost();
  Reply(h, 10);
  Reply(h, 20);
  EXPECT_EQ(TtlExpired(h), kReplyOk);
  EXPECT_EQ(h.rttLast, 0u);
  EXPECT_EQ(h.rttMin, 10u);
  EXPECT_EQ(h.rttMax, 20u);
  EXPECT_EQ(h.rttAvg, 15u);
  EXPECT_EQ(h.rttSum, 30u);
  EXPECT_EQ(h.pendingSince.load(), 0u);
  EXPECT_EQ(h.statsText, "10ms /20ms /15ms /0ms");
  EXPECT_STREQ(h.lostRateText, "33.33%");
}

TEST_F(MonitorTest, RejectedRoundTripsChangeNothingAndLeaveTheRequestPending) {
  struct Case {
    const char* name;
    int32_t rtt;
    int result;
  };
  const Case cases[] = {
      {"negative", -1, kReplyNegativeRtt},
      {"far negative", -100000, kReplyNegativeRtt},
      {"just over the timeout", 2001, kReplyOverTimeout},
      {"exactly the timeout", 2000, kReplyOverTimeout},
      {"one below the timeout", 1999, kReplyOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRecord& h = NewHost();
    Reply(h, 7);
    rows.calls.clear();
    Send(h);
    Tick sentAt = h.pendingSince.load();
    h.replyTick = sentAt + static_cast<uint32_t>(c.rtt);
    h.probeResult = kProbeReply;
    h.recvCount.fetch_add(1);
    EXPECT_EQ(monitor.HandleMessage(WM_PING_REPLY, 0, SlotOf(h)), c.result);
    if (c.result == kReplyOk) {
      EXPECT_EQ(h.rttLast, static_cast<uint32_t>(c.rtt));
      EXPECT_EQ(h.pendingSince.load(), 0u);
    } else {
      EXPECT_EQ(h.pendingSince.load(), sentAt);
      EXPECT_EQ(h.rttLast, 7u);
      EXPECT_EQ(h.rttSum, 7u);
      EXPECT_TRUE(rows.calls.empty());
    }
  }
}

// One boundary for the whole road of a reply: a request sent at t with timeout T is
// still open at t + T - 1, where its reply counts, and over at t + T, where the
// receiver refuses the reply and the pass ends the request. The clock stands at each
// tick around the boundary, first with a reply arriving there, then with a pass there.
TEST_F(MonitorTest, ARequestIsOverItsTimeoutAtExactlyTheTimeout) {
  struct Case {
    int32_t offset;  // from pendingSince + timeout
    bool inTime;
  };
  const Case cases[] = {{-1, true}, {0, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    HostRecord& h = NewHost();
    h.timeout = 700;
    // Resting, so that the passes below only judge its requests and send nothing.
    h.options.fetch_or(kHostOptionSuspended);
    uint32_t slot = SlotOf(h);

    Send(h);
    Tick at = h.pendingSince.load() + h.timeout.load() + static_cast<uint32_t>(c.offset);
    TickClock::Freeze(at);
    const auto& request = probeSocket.sent.back();
    MessageTarget* view = group->window.exchange(&probeWindow);
    auto reply = ReplyTo(request.bytes, 64, request.ipAddress);
    ParsedDatagram d = ParseIcmpDatagram(reply.data(), reply.size());
    EXPECT_EQ(MatchDatagram(d, group, GetTickCount()), c.inTime ? kMatchReply : kMatchNotOutstanding);
    group->window.store(view);
    EXPECT_EQ(HandlePosted(), kReplyOk);
    EXPECT_EQ(h.recvCount.load(), c.inTime ? 1u : 0u);
    EXPECT_EQ(h.rttLast, c.inTime ? h.timeout.load() - 1 : 0u);
    EXPECT_EQ(h.pendingSince.load() == 0, c.inTime);

    Send(h);
    at = h.pendingSince.load() + h.timeout.load() + static_cast<uint32_t>(c.offset);
    TickClock::Freeze(at);
    view = group->window.exchange(&probeWindow);
    sender.SetNextWait(kMaxPassPeriodMs);
    EXPECT_EQ(sender.ProbePass(*group, 0, GetTickCount()), kPassDone);
    group->window.store(view);
    size_t timeouts = 0;
    for (const auto& m : probeWindow.posted) timeouts += m.message == WM_PING_TIMEOUT && m.lParam == slot;
    EXPECT_EQ(timeouts, c.inTime ? 0u : 1u);
    EXPECT_EQ(h.pendingSince.load() == 0, !c.inTime);
    HandlePosted();
    TickClock::UseSystem();
  }
}

// The user shortens a host's timeout while its reply waits to be accounted: the view
// refuses the round trip as over the new timeout. The request must then end as a
// timeout at the next pass, and the host be probed again after it; a reply the view
// refused must not keep the pass from judging the request for ever.
TEST_F(MonitorTest, AReplyTheViewRefusesEndsAsATimeoutAndTheHostIsProbedAgain) {
  HostRecord& h = NewHost();
  uint32_t slot = SlotOf(h);
  Send(h);
  Tick sentAt = h.pendingSince.load();
  const auto& request = probeSocket.sent.back();
  auto reply = ReplyTo(request.bytes, 64, request.ipAddress);
  ParsedDatagram d = ParseIcmpDatagram(reply.data(), reply.size());
  MessageTarget* view = group->window.exchange(&probeWindow);
  ASSERT_EQ(MatchDatagram(d, group, sentAt + 500), kMatchReply);
  group->window.store(view);
  h.timeout = 100;
  EXPECT_EQ(HandlePosted(), kReplyOverTimeout);

  size_t timeouts = 0;
  view = group->window.exchange(&probeWindow);
  for (Tick at = sentAt + 1000; at != sentAt + 6000; at += 1000) {
    sender.SetNextWait(kMaxPassPeriodMs);
    TickClock::Freeze(at);
    EXPECT_EQ(sender.ProbePass(*group, 0, at), kPassDone);
    for (const auto& m : probeWindow.posted) timeouts += m.message == WM_PING_TIMEOUT && m.lParam == slot;
    probeWindow.posted.clear();
  }
  group->window.store(view);
  TickClock::UseSystem();
  EXPECT_GE(timeouts, 1u);
  EXPECT_GE(h.sentCount.load(), 2u);
}

TEST_F(MonitorTest, RepliesForNoHostAreRefused) {
  NewHost();
  EXPECT_EQ(monitor.HandleMessage(WM_PING_REPLY, 0, 1), kReplyNoHost);      // slot never filled
  EXPECT_EQ(monitor.HandleMessage(WM_PING_REPLY, 0, -1), kReplyNoHost);     // nonsense slot
  EXPECT_EQ(monitor.HandleMessage(WM_PING_REPLY, 0, 70000), kReplyNoHost);  // beyond the table
  EXPECT_EQ(monitor.HandleMessage(WM_PING_REPLY, 3, 0), kReplyNoHost);      // no such group
  EXPECT_EQ(monitor.HandleMessage(WM_PING_TIMEOUT, 9, 9), 0);               // ignored
}

TEST_F(MonitorTest, RowsAreRefreshedThenImagedOnlyOnChangeAndDeletedHostsAreNotDrawn) {
  HostRecord& a = NewHost();
  HostRecord& b = NewHost();
  currentSettings->continuousLostOn = 0;
  currentSettings->lostRateOn = 0;
  Reply(b);  // 1 -> 0
  Reply(b);  // unchanged
  EXPECT_EQ(rows.calls, (std::vector<RowCall>{{'R', 1, -1}, {'I', 1, 0}, {'R', 1, -1}}));

  rows.calls.clear();
  a.row = -1;
  a.flags = kHostFlagDeleted;
  // A timeout that a pass found and posted just before the host was deleted (no later
  // pass judges a deleted host).
  a.probeResult = kProbeTimedOut;
  monitor.HandleMessage(WM_PING_TIMEOUT, SlotOf(a), SlotOf(a));
  EXPECT_TRUE(rows.calls.empty());
  EXPECT_EQ(a.eventState, kStateDown);
}

TEST_F(MonitorTest, PassMessagesFollowThePausedFlag) {
  group->paused = 1;
  EXPECT_EQ(monitor.HandleMessage(WM_PASS_BEGIN, now, 0), -1);
  EXPECT_FALSE(monitor.passRunning());
  group->paused = 0;
  EXPECT_EQ(monitor.HandleMessage(WM_PASS_BEGIN, now, 0), 0);
  EXPECT_TRUE(monitor.passRunning());
  EXPECT_EQ(monitor.HandleMessage(WM_PASS_END, now, 0), 0);
  EXPECT_FALSE(monitor.passRunning());
  EXPECT_EQ(monitor.HandleMessage(WM_PASS_BEGIN, now, 4), -1);  // no such group
}

TEST_F(MonitorTest, AddressChangedRedrawsOnlyListedHosts) {
  NewHost();
  HostRecord& b = NewHost();
  monitor.HandleMessage(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(&b), 0);
  EXPECT_EQ(rows.calls, (std::vector<RowCall>{{'A', 1, -1}}));

  rows.calls.clear();
  b.row = -1;  // deleted since the resolver sent
  monitor.HandleMessage(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(&b), 0);
  HostRecord stranger;  // not in the table at all
  stranger.row = 0;
  monitor.HandleMessage(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(&stranger), 0);
  EXPECT_TRUE(rows.calls.empty());
}

TEST(HostText, AddressText) {
  struct Case {
    const char* name;
    uint32_t address;  // network order
    bool byHostName;
    std::string hostName;
    std::string text;
  };
  const uint32_t doc = 0x070200C0;  // 192.0.2.7
  const Case cases[] = {
      {"address with reverse name", doc, false, "printer.example", "192.0.2.7 / printer.example"},
      {"address without name", doc, false, "", "192.0.2.7"},
      {"name resolved", doc, true, "printer.example", "printer.example / 192.0.2.7"},
      {"name not resolved yet", 0, true, "printer.example", "printer.example / 0.0.0.0"},
      {"name empty", doc, true, "", "192.0.2.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressText(c.address, c.byHostName, c.hostName), c.text);
  }

  std::string longName(600, 'n');
  std::string cut = AddressText(doc, false, longName);
  EXPECT_EQ(cut.size(), kMaxAddressText);
  EXPECT_EQ(cut.substr(0, 12), "192.0.2.7 / ");

  // 496 ASCII bytes then two-byte characters: byte 511 would split one of them.
  std::string utf8 = std::string(496, 'a');
  for (int i = 0; i < 10; ++i) utf8 += "\xC3\xA9";
  std::string t = AddressText(doc, false, utf8);
  EXPECT_EQ(t.size(), 510u);
  EXPECT_EQ(static_cast<unsigned char>(t[508]), 0xC3);
}

TEST(HostText, ProbeResultAndStatisticsTexts) {
  EXPECT_STREQ(ProbeResultText(0), "");
  EXPECT_STREQ(ProbeResultText(1), "");
  EXPECT_STREQ(ProbeResultText(2), "Request get reply");
  EXPECT_STREQ(ProbeResultText(3), "Request timed out");
  EXPECT_STREQ(ProbeResultText(4), "TTL expired in transit");
  EXPECT_STREQ(ProbeResultText(9), "");
  EXPECT_EQ(StatsText(kRttNone, 0, 0, 0), "0ms /0ms /0ms /0ms");
  EXPECT_EQ(StatsText(12, 40, 20, 15), "12ms /40ms /20ms /15ms");
}

TEST(HostText, LossRateTextRoundsTheUnroundedValueWithAPointInAnyLocale) {
  struct Case {
    uint32_t sent, received;
    const char* text;
  };
  const Case cases[] = {{0, 0, "0.00%"},   {1, 0, "100.00%"}, {4, 3, "25.00%"}, {20, 19, "5.00%"},
                        {21, 20, "4.76%"}, {3, 2, "33.33%"},  {3, 1, "66.67%"}, {8, 7, "12.50%"}};
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* loc : commaLocales) {
    if (std::setlocale(LC_NUMERIC, loc) != nullptr) break;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LostRateText(LossRate(c.sent, c.received)), c.text);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace hw::test
