// Several senders share the passes: every host goes out on exactly one sender's
// socket, with that sender's identifier, never twice within its interval, however the
// table grows, shrinks or is handed out again; a request that changed hands ends once.
#include <arpa/inet.h>

#include <map>

#include "core/HostList.h"
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

class SenderShareTest : public HostTableFixture {
 protected:
  void SetUp() override {
    HostTableFixture::SetUp();
    TickClock::Freeze(t0);
    for (RecordingSocket& s : more) sender.AddSender(s, nullptr);
  }
  void RunUntil(Tick until) {
    while (TickBefore(GetTickCount(), until)) {
      sender.SetNextWait(kMaxPassPeriodMs);
      ASSERT_EQ(sender.ProbePass(group(), 0, GetTickCount()), kPassDone);
      TickClock::Advance(kMinPassPeriodMs);
    }
  }
  void AnswerEverything() {
    window.onSend = [this](uint32_t message) -> LRESULT {
      if (message == WM_PASS_BEGIN) {
        for (uint32_t i = 0; i < group().count.load(); ++i) {
          HostRecord* h = group().Slot(i);
          if (h == nullptr || h->pendingSince.load() == 0) continue;
          h->replyTick.store(h->pendingSince.load() + 1);  // answered at once
          h->pendingSince.store(0);
        }
      }
      return 0;
    };
  }
  RecordingSocket& SocketOf(uint32_t sender) { return sender == 0 ? socket : more[sender - 1]; }
  struct Request {
    Tick tick;
    uint32_t socket;
    uint16_t identifier;
  };
  // Every request sent, by slot (the fixture's hosts have address 10.0.0.1 + slot).
  std::map<uint32_t, std::vector<Request>> BySlot() {
    std::map<uint32_t, std::vector<Request>> by;
    for (uint32_t k = 0; k < 3; ++k) {
      for (const auto& s : SocketOf(k).sent) {
        uint32_t slot = ntohl(s.ipAddress) - 0x0A000001u;
        uint16_t id = static_cast<uint16_t>(s.bytes[4] | (s.bytes[5] << 8));
        by[slot].push_back({s.tick, k, id});
      }
    }
    for (auto& [slot, requests] : by) {
      std::sort(requests.begin(), requests.end(), [](const Request& a, const Request& b) { return a.tick < b.tick; });
    }
    return by;
  }
  // Each request on the socket of its own sender; none within the host's interval
  // of the one before.
  void ExpectOneSenderAtATime(uint32_t interval) {
    for (const auto& [slot, requests] : BySlot()) {
      for (size_t r = 0; r < requests.size(); ++r) {
        EXPECT_EQ(requests[r].identifier, requests[r].socket) << "slot " << slot;
        if (r > 0) {
          EXPECT_GE(requests[r].tick - requests[r - 1].tick, interval) << "slot " << slot << " twice";
        }
      }
    }
  }
  Tick t0 = 5000000;
  std::array<RecordingSocket, 2> more;
  CPingSender sender{socket};
};

TEST_F(SenderShareTest, EveryHostGoesOutOnTheSocketOfTheSenderItsSlotBelongsTo) {
  for (int i = 0; i < 500; ++i) AddTestHost(1000, 2000);
  sender.UseSenders(3);
  AnswerEverything();
  RunUntil(t0 + 3000);
  auto by = BySlot();
  ASSERT_EQ(by.size(), 500u);
  for (const auto& [slot, requests] : by) {
    EXPECT_GE(requests.size(), 2u) << "slot " << slot;
    for (const Request& r : requests) EXPECT_EQ(r.socket, SenderOfSlot(slot, 3)) << "slot " << slot;
  }
  ExpectOneSenderAtATime(1000);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_FALSE(SocketOf(k).sent.empty()) << "sender " << k << " idle";
  // The lateness sums count every sender's requests: all but each host's first.
  size_t requests = 0;
  for (const auto& [slot, r] : by) requests += r.size();
  const LatenessTotals sums = sender.Lateness().Read();
  EXPECT_EQ(sums.sends, requests - by.size());
  EXPECT_EQ(sums.askedMs, sums.sends * 1000);
}

TEST_F(SenderShareTest, GrowthDeletesAndANewSplitKeepOneSenderPerHost) {
  for (int i = 0; i < 300; ++i) AddTestHost(1000, 2000);
  sender.UseSenders(3);
  AnswerEverything();
  RunUntil(t0 + 1500);
  // The table grows past new blocks, rows go, and the hosts are split in two.
  for (int i = 0; i < 400; ++i) AddTestHost(1000, 2000);
  RowRange gone{100, 149};
  ASSERT_EQ(DeleteRows({&gone, 1}), 50u);
  const Tick split = GetTickCount();
  sender.UseSenders(2);
  RunUntil(t0 + 4000);

  auto by = BySlot();
  EXPECT_EQ(by.size(), 700u);
  for (const auto& [slot, requests] : by) {
    const bool deleted = slot >= 100 && slot < 150;
    for (const Request& r : requests) {
      if (TickBefore(r.tick, split)) continue;
      EXPECT_FALSE(deleted) << "deleted slot " << slot << " probed";
      EXPECT_EQ(r.socket, SenderOfSlot(slot, 2)) << "slot " << slot;
    }
    if (!deleted) {
      EXPECT_GE(requests.size(), 2u) << "slot " << slot;
    }
  }
  ExpectOneSenderAtATime(1000);
}

TEST_F(SenderShareTest, ARequestThatChangedHandsEndsOnce) {
  for (int i = 0; i < 200; ++i) AddTestHost(1000, 2000);
  sender.UseSenders(3);
  RunUntil(t0 + 600);  // silent hosts: their first requests wait on three sockets
  sender.UseSenders(1);
  RunUntil(t0 + 9000);
  std::map<uint32_t, uint32_t> timeouts;
  for (const auto& m : window.posted) {
    if (m.message == WM_PING_TIMEOUT) ++timeouts[static_cast<uint32_t>(m.lParam)];
  }
  auto by = BySlot();
  ASSERT_EQ(by.size(), 200u);
  size_t handedOver = 0;
  for (const auto& [slot, requests] : by) {
    HostRecord& h = *group().Slot(slot);
    const uint32_t open = h.pendingSince.load() != 0 ? 1 : 0;
    EXPECT_EQ(timeouts[slot] + open, requests.size()) << "slot " << slot;
    handedOver += requests.front().socket != 0;
  }
  EXPECT_GT(handedOver, 0u);
  ExpectOneSenderAtATime(1000);
}

TEST(SendersFor, TheSettingTheRateAndTheCoresDecide) {
  struct Case {
    uint32_t setting;
    double perSecond;
    uint32_t current, sockets, cores, expected;
  };
  const Case cases[] = {
      {0, 1000, 1, 8, 8, 1},      // a small table stays on one sender
      {0, 65535, 1, 8, 8, 1},     // 65535 hosts at 1 s
      {0, 655350, 1, 8, 4, 4},    // 65535 at 100 ms, four cores
      {0, 1310700, 1, 16, 8, 8},  // 65535 at 50 ms, eight cores
      {0, 655350, 1, 2, 8, 2},    // no more senders than sockets
      {0, 250000, 3, 8, 8, 3},    // at the edge: stays
      {0, 150000, 3, 8, 8, 2},    // well under two senders' rate: one fewer
      {1, 655350, 1, 8, 8, 1},    // one sender, whatever the rate
      {6, 1000, 1, 8, 4, 4},      // N, but no more than the cores
      {6, 1000, 1, 8, 8, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPingSender::SendersFor(c.setting, c.perSecond, c.current, c.sockets, c.cores), c.expected)
        << c.setting << " " << c.perSecond << " " << c.current;
  }
}

}  // namespace
}  // namespace hw::test
