// What a stranger can do with datagrams it makes itself: replies and time-exceeded
// reports that carry everything of the request but come from elsewhere, quote another
// request or quote too little of it.
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

class ForgedDatagramTest : public HostTableFixture {
 protected:
  void SetUp() override {
    HostTableFixture::SetUp();
    AddTestHost();  // 10.0.0.1, the one asked
    AddTestHost();  // 10.0.0.2, a neighbour
  }
  HostRecord& host() { return *group().Slot(0); }
  std::vector<uint8_t> Request(Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender.SendEcho(host(), 0, 0, at), 0);
    return socket.sent.back().bytes;
  }
  CPingSender sender{socket};
};

TEST_F(ForgedDatagramTest, OnlyTheHostAnswersAndOnlyReportsAboutItsRequestCount) {
  const uint32_t neighbour = htonl(0x0A000002u);
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> make;
    int expected;
  };
  const Case cases[] = {
      {"reply with the whole signature from another address", [&](const auto& r) { return ReplyTo(r, 64, neighbour); },
       kMatchMismatch},
      {"reply from no address", [](const auto& r) { return ReplyTo(r, 64, 0); }, kMatchMismatch},
      {"report about a request to another address", [&](const auto& r) { return TimeExceededFor(r, 5, neighbour); },
       kMatchMismatch},
      {"report with the right header and other random bytes",
       [](auto r) {
         r[19] ^= 0x01;
         return TimeExceededFor(r);
       },
       kMatchMismatch},
      // The checksum is all the 8 header bytes hold of the random bytes: 16 bits to guess.
      {"report quoting the 8 header bytes only",
       [](const auto& r) { return TimeExceededFor(std::vector<uint8_t>(r.begin(), r.begin() + 8)); }, kMatchNotOurs},
      {"report quoting 11 signature bytes",
       [](const auto& r) { return TimeExceededFor(std::vector<uint8_t>(r.begin(), r.begin() + 19)); }, kMatchNotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    SetUp();
    window.posted.clear();
    auto request = Request(10000);
    EXPECT_EQ(Feed(c.make(request), 10010), c.expected);
    EXPECT_EQ(host().recvCount.load(), 0u);
    EXPECT_EQ(host().probeResult.load(), kProbeNone);
    EXPECT_EQ(host().runLength.load(), 0u);
    EXPECT_TRUE(window.posted.empty());
    // The real answer still counts afterwards.
    EXPECT_EQ(Feed(ReplyTo(request), 10011), kMatchReply);
    EXPECT_EQ(host().recvCount.load(), 1u);
  }
}

}  // namespace
}  // namespace hw::test
