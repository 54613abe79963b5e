// Round trips at full resolution: the send and arrival stamps give the microseconds,
// and the whole-ms figures are those rounded down once, however the two stamps fall
// within their milliseconds.
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

class RoundTripMicrosTest : public MonitorTest {
 protected:
  // Sends at `sendSubMs` ns into a frozen millisecond, and matches the reply `rttNs`
  // later, the arrival stamp as the kernel would give it.
  int ReplyAfter(HostRecord& h, uint32_t sendSubMs, uint64_t rttNs) {
    now += 1000;
    TickClock::Freeze(now);
    TickClock::AdvanceNs(sendSubMs);
    sender.SendEcho(h, 0, SlotOf(h), GetTickCount());
    const auto& sent = probeSocket.sent.back();
    TickClock::AdvanceNs(rttNs);
    MessageTarget* view = group->window.exchange(&probeWindow);
    auto datagram = ReplyTo(sent.bytes, 64, sent.ipAddress);
    ParsedDatagram d = ParseIcmpDatagram(datagram.data(), datagram.size());
    EXPECT_EQ(MatchDatagram(d, group, GetTickCount(), ReplyHandOff::kPostEach, StampNs()), kMatchReply);
    group->window.store(view);
    return HandlePosted();
  }
};

TEST_F(RoundTripMicrosTest, MillisecondsAreTheMicrosecondsRoundedDownOnce) {
  struct Case {
    const char* name;
    uint32_t sendSubMs;  // ns into the send's millisecond
    uint64_t rttNs;
    uint32_t micros, ms;
  };
  const Case cases[] = {
      {"loopback, early in the ms", 100000, 45000, 45, 0},
      // The ticks would say 1 ms: the send late in one ms, the reply early in the next.
      {"loopback across a ms boundary", 990000, 45000, 45, 0},
      {"just below 1 ms across a boundary", 500000, 999999, 999, 0},
      {"exactly 1 ms", 0, 1000000, 1000, 1},
      // The ticks would say 21 ms.
      {"20.4 ms across 21 ticks", 700000, 20400000, 20400, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    SetUp();
    HostRecord& h = NewHost();
    ASSERT_EQ(ReplyAfter(h, c.sendSubMs, c.rttNs), kReplyOk);
    EXPECT_EQ(h.lastRttMicros, c.micros);
    EXPECT_EQ(h.rttLast, c.ms);
    EXPECT_EQ(h.minRttMicros, c.micros);
    EXPECT_EQ(h.maxRttMicros, c.micros);
    EXPECT_EQ(h.avgRttMicros, c.micros);
    EXPECT_EQ(h.rttMin, c.ms);
  }
}

// Three replies of 10.9, 20.2 and 31.5 ms: the ms figures as from 10, 20 and 31, the µs
// ones beside them; a time-exceeded report after them sets both last figures to 0.
TEST_F(RoundTripMicrosTest, MinMaxAverageAndLastInBothUnits) {
  HostRecord& h = NewHost();
  ASSERT_EQ(ReplyAfter(h, 300000, 10900000), kReplyOk);
  ASSERT_EQ(ReplyAfter(h, 800000, 20200000), kReplyOk);
  ASSERT_EQ(ReplyAfter(h, 0, 31500000), kReplyOk);
  EXPECT_EQ(h.rttMin, 10u);
  EXPECT_EQ(h.rttMax, 31u);
  EXPECT_EQ(h.rttAvg, 20u);  // 61 / 3
  EXPECT_EQ(h.rttLast, 31u);
  EXPECT_EQ(h.statsText, "10ms /31ms /20ms /31ms");
  EXPECT_EQ(h.minRttMicros, 10900u);
  EXPECT_EQ(h.maxRttMicros, 31500u);
  EXPECT_EQ(h.rttMicrosSum, 62600u);
  EXPECT_EQ(h.avgRttMicros, 20866u);
  EXPECT_EQ(h.lastRttMicros, 31500u);
  ASSERT_EQ(TtlExpired(h), kReplyOk);
  EXPECT_EQ(h.rttLast, 0u);
  EXPECT_EQ(h.lastRttMicros, 0u);
  EXPECT_EQ(h.minRttMicros, 10900u);
  EXPECT_EQ(h.avgRttMicros, 20866u);
}

// A wall clock set back between the send and the reply gives a negative stamp
// difference: the tick figure stands, in both units.
TEST_F(RoundTripMicrosTest, StampsReadAcrossAClockChangeGiveWayToTheTicks) {
  HostRecord& h = NewHost();
  now += 1000;
  TickClock::Freeze(now);
  sender.SendEcho(h, 0, SlotOf(h), now);
  const auto& sent = probeSocket.sent.back();
  h.sendStampNs.store(StampNs() + 3600LL * 1000000000);  // an hour ahead: the clock went back since
  auto datagram = ReplyTo(sent.bytes, 64, sent.ipAddress);
  ParsedDatagram d = ParseIcmpDatagram(datagram.data(), datagram.size());
  MessageTarget* view = group->window.exchange(&probeWindow);
  ASSERT_EQ(MatchDatagram(d, group, now + 12, ReplyHandOff::kPostEach, StampNs() + 12000000), kMatchReply);
  group->window.store(view);
  ASSERT_EQ(HandlePosted(), kReplyOk);
  EXPECT_EQ(h.rttLast, 12u);
  EXPECT_EQ(h.lastRttMicros, 12000u);
}

}  // namespace
}  // namespace hw::test
