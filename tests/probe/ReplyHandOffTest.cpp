// The receiver's hand-off of matched replies to the window thread in batches: the
// group's reply queue, one WM_PING_REPLIES per batch, and the view taking them.
#include <map>

#include "probe/PingReceiver.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

TEST(ReplyQueueTest, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
  ReplyQueue q;
  // Most of the ring used and emptied first, so the pushes below cross its end.
  for (uint32_t i = 0; i < ReplyQueue::kCapacity - 5; ++i) ASSERT_TRUE(q.Push(static_cast<uint16_t>(i)));
  ASSERT_EQ(q.BeginTaking(), ReplyQueue::kCapacity - 5);
  for (uint32_t i = 0; i < ReplyQueue::kCapacity - 5; ++i) ASSERT_EQ(q.Pop(), static_cast<uint16_t>(i));
  for (uint32_t i = 0; i < ReplyQueue::kCapacity; ++i) ASSERT_TRUE(q.Push(static_cast<uint16_t>(i * 7)));
  EXPECT_FALSE(q.Push(1));
  ASSERT_EQ(q.BeginTaking(), ReplyQueue::kCapacity);
  for (uint32_t i = 0; i < ReplyQueue::kCapacity; ++i) ASSERT_EQ(q.Pop(), static_cast<uint16_t>(i * 7));
  EXPECT_EQ(q.Size(), 0u);
}

TEST(ReplyQueueTest, OneWakeUpUntilTheWindowBeginsTaking) {
  ReplyQueue q;
  ASSERT_TRUE(q.Push(1));
  EXPECT_TRUE(q.NeedsWake());
  ASSERT_TRUE(q.Push(2));
  EXPECT_FALSE(q.NeedsWake());  // the first wake-up has not been taken yet
  EXPECT_EQ(q.BeginTaking(), 2u);
  ASSERT_TRUE(q.Push(3));  // pushed while the window takes: it needs a wake-up of its own
  EXPECT_TRUE(q.NeedsWake());
  q.WakeFailed();  // the window was closing: the next batch tries again
  EXPECT_TRUE(q.NeedsWake());
}

// The receiver's pause between small batches never lets a burst fill more than a
// quarter of the receive buffer, vanishes for a small one and is bounded for a large.
TEST(ReplyGatherTest, PauseFitsTheReceiveBuffer) {
  long last = 0;
  for (int bytes : {0, 4096, 2 * 212992, 2 << 20, 20 << 20, kIcmpBufferBytesMax}) {
    SCOPED_TRACE(bytes);
    long ns = ReplyGatherNs(bytes);
    EXPECT_GE(ns, last);  // more room never shortens the pause
    last = ns;
    if (ns == 0) continue;
    EXPECT_GE(ns, kReplyGatherMinNs);
    EXPECT_LE(ns, kReplyGatherMaxNs);
    EXPECT_LE(ns / kReplyBurstNsPerReply, bytes / 4 / 1024);
  }
  EXPECT_EQ(ReplyGatherNs(4096), 0);
  EXPECT_GT(ReplyGatherNs(2 * 212992), 0);  // Debian's default maximum, as granted
  EXPECT_EQ(ReplyGatherNs(kIcmpBufferBytesMax), kReplyGatherMaxNs);
}

class ReplyHandOffTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    group->window.store(&probeWindow);
    currentSettings->continuousLostOn = 0;
    currentSettings->lostRateOn = 0;
  }
  // The view's part: every posted message in order; counts the batch wake-ups.
  void HandleAll() {
    std::vector<RecordingWindow::Message> posted;
    posted.swap(probeWindow.posted);
    for (const auto& m : posted) {
      if (m.message == WM_PING_REPLIES) ++wakeUps;
      if (m.message == WM_PING_REPLY) ++singles;
      monitor.HandleMessage(m.message, m.wParam, m.lParam);
    }
  }
  int wakeUps = 0;
  int singles = 0;
};

// One round of requests to every host, answered by a stream with duplicates and late
// replies, fed to the matcher in batches of each size; the window takes its messages
// after every other batch, so batches also arrive while a wake-up is still pending.
TEST_F(ReplyHandOffTest, EveryTimelyReplyIsAccountedOnceInMatchOrder) {
  constexpr uint32_t kHosts = 300;
  constexpr uint32_t kRounds = 2;
  for (uint32_t batch : {1u, 2u, 7u, 256u, 10000u}) {
    SCOPED_TRACE(testing::Message() << "batch " << batch);
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    group = hostGroups[0];
    group->window.store(&probeWindow);
    group->paused = 0;
    rows.calls.clear();
    wakeUps = singles = 0;
    std::vector<HostRecord*> hosts;
    for (uint32_t i = 0; i < kHosts; ++i) {
      hosts.push_back(&NewHost(htonl(0x0A000001u + i)));
      hosts.back()->row = static_cast<int32_t>(i);
    }
    std::map<uint32_t, uint32_t> expectedSum;  // slot -> sum of accepted round trips
    std::vector<int> acceptedRows;             // rows in the order their replies matched
    uint32_t fed = 0;
    Tick at = 50000;
    for (uint32_t round = 0; round < kRounds; ++round) {
      struct Item {
        std::vector<uint8_t> datagram;
        Tick arrived;
        int row;
      };
      std::vector<Item> stream;
      TickClock::Freeze(at);  // the send stamps, at the send tick
      for (uint32_t i = 0; i < kHosts; ++i) {
        sender.SendEcho(*hosts[i], 0, i, at);
        const auto& request = probeSocket.sent.back();
        // Hosts answer in an order other than the slots'; every 5th answers late.
        uint32_t rtt = 1 + (i * 37 + round * 11) % 1500;
        bool late = i % 5 == 4;
        Tick arrived = at + (late ? hosts[i]->timeout.load() + rtt : rtt);
        stream.push_back({ReplyTo(request.bytes, 64, request.ipAddress), arrived, static_cast<int>(i)});
        if (i % 3 == 0) stream.push_back(stream.back());  // a duplicate right behind it
      }
      std::stable_sort(stream.begin(), stream.end(),
                       [](const Item& a, const Item& b) { return TickBefore(a.arrived, b.arrived); });
      // Duplicates of every 7th host's reply come again after everything else.
      for (uint32_t i = 0; i < kHosts; i += 7) {
        for (const Item& it : stream) {
          if (it.row == static_cast<int>(i)) {
            stream.push_back(it);
            break;
          }
        }
      }
      for (const Item& it : stream) {
        ParsedDatagram d = ParseIcmpDatagram(it.datagram.data(), it.datagram.size());
        const int64_t arrivedNs = static_cast<int64_t>(it.arrived) * 1000000;
        if (MatchDatagram(d, group, it.arrived, ReplyHandOff::kQueue, arrivedNs) == kMatchReply) {
          acceptedRows.push_back(it.row);
          expectedSum[static_cast<uint32_t>(it.row)] += TickElapsed(at, it.arrived);
        }
        if (++fed % batch == 0) {
          WakeForReplies(*group);
          if ((fed / batch) % 2 == 0) HandleAll();
        }
      }
      WakeForReplies(*group);
      HandleAll();
      at += 5000;
      // The late ones are still outstanding; the next round sends them anew.
      for (HostRecord* h : hosts) h->pendingSince.store(0);
    }
    EXPECT_EQ(group->replies.Size(), 0u);
    EXPECT_EQ(singles, 0);
    EXPECT_GE(wakeUps, 1);
    EXPECT_LE(static_cast<uint32_t>(wakeUps), fed / batch + kRounds);
    std::vector<int> refreshed;
    for (const RowCall& c : rows.calls) {
      if (c.kind == 'R') refreshed.push_back(c.row);
    }
    EXPECT_EQ(refreshed, acceptedRows);  // each accepted reply once, in match order
    for (uint32_t i = 0; i < kHosts; ++i) {
      SCOPED_TRACE(testing::Message() << "host " << i);
      bool late = i % 5 == 4;
      EXPECT_EQ(hosts[i]->recvCount.load(), late ? 0u : kRounds);
      EXPECT_EQ(hosts[i]->rttSum, late ? 0u : expectedSum[i]);
    }
  }
}

// A queue that cannot take a reply (never expected, see ReplyQueue) wakes the window
// for what it holds and posts the reply on its own behind it, so nothing is lost and
// the queued replies are still accounted first.
TEST_F(ReplyHandOffTest, AFullQueueFallsBackToOneMessageBehindTheQueued) {
  HostRecord& a = NewHost(htonl(0x0A000001u));
  HostRecord& b = NewHost(htonl(0x0A000002u));
  a.row = 0;
  b.row = 1;
  sender.SendEcho(a, 0, 0, 1000);
  auto ra = ReplyTo(probeSocket.sent.back().bytes, 64, probeSocket.sent.back().ipAddress);
  sender.SendEcho(b, 0, 1, 1000);
  auto rb = ReplyTo(probeSocket.sent.back().bytes, 64, probeSocket.sent.back().ipAddress);
  ParsedDatagram da = ParseIcmpDatagram(ra.data(), ra.size());
  ASSERT_EQ(MatchDatagram(da, group, 1010, ReplyHandOff::kQueue), kMatchReply);
  // Fill what is left with replies for a slot without a host.
  while (group->replies.Push(kHostCapacity - 1)) {
  }
  ParsedDatagram db = ParseIcmpDatagram(rb.data(), rb.size());
  ASSERT_EQ(MatchDatagram(db, group, 1020, ReplyHandOff::kQueue), kMatchReply);
  ASSERT_EQ(probeWindow.posted.size(), 2u);
  EXPECT_EQ(probeWindow.posted[0].message, WM_PING_REPLIES);
  EXPECT_EQ(probeWindow.posted[1].message, WM_PING_REPLY);
  HandleAll();
  EXPECT_EQ(rows.calls.front(), (RowCall{'R', 0, -1}));
  EXPECT_EQ(a.rttLast, 10u);
  EXPECT_EQ(b.rttLast, 20u);
  EXPECT_EQ(a.pendingSince.load(), 0u);
  EXPECT_EQ(b.pendingSince.load(), 0u);
}

// The IPv6 receiver queues into a queue of its own; the window's one handler takes
// both, so a wake-up from either receiver accounts every queued reply.
TEST_F(ReplyHandOffTest, TheWindowTakesTheIpv4AndTheIpv6Queue) {
  HostRecord& a = NewHost(htonl(0x0A000001u));
  HostRecord& b = NewHost(0);
  a.row = 0;
  b.row = 1;
  const Ip6Address six = Ip6Address::FromHalves(0x20010db800000000ull, 1);
  b.SetIpv6Address(six);
  b.family.store(kFamilyIpv6);
  CPingSender both(probeSocket, 0, &probeSocket);
  both.SendEcho(a, 0, 0, 1000);
  auto ra = ReplyTo(probeSocket.sent.back().bytes, 64, probeSocket.sent.back().ipAddress);
  both.SendEcho(b, 0, 1, 1000);
  std::vector<uint8_t> rb = probeSocket.sent.back().bytes;
  rb[0] = kIcmp6EchoReply;
  IcmpReceiveInfo info6;
  info6.withIpHeader = false;
  info6.ipv6 = true;
  info6.source6 = six;
  ASSERT_EQ(MatchDatagram(ParseIcmpDatagram(ra.data(), ra.size()), group, 1010, ReplyHandOff::kQueue), kMatchReply);
  ASSERT_EQ(MatchDatagram(ParseReceived(rb.data(), rb.size(), info6), group, 1020, ReplyHandOff::kQueue), kMatchReply);
  WakeForReplies(*group, 0, true);  // only the IPv6 receiver wakes the window
  ASSERT_EQ(probeWindow.posted.size(), 1u);
  HandleAll();
  EXPECT_EQ(a.rttLast, 10u);
  EXPECT_EQ(b.rttLast, 20u);
  EXPECT_EQ(a.pendingSince.load(), 0u);
  EXPECT_EQ(b.pendingSince.load(), 0u);
}

}  // namespace
}  // namespace hw::test
