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

// Any negative MatchResult: which one depends on the slot a random sequence names.
constexpr int kAnyRefusal = -99;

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
      // A quote of the header alone holds the sequence and, in the checksum, 16 bits
      // of the random bytes: a forger must hit both.
      {"report quoting the 8 header bytes with another checksum",
       [](const auto& r) {
         std::vector<uint8_t> header(r.begin(), r.begin() + 8);
         header[2] ^= 0x01;
         return TimeExceededFor(header);
       },
       kMatchMismatch},
      {"report quoting the 8 header bytes with another sequence",
       [](const auto& r) {
         std::vector<uint8_t> header(r.begin(), r.begin() + 8);
         header[6] ^= 0x01;
         return TimeExceededFor(header);
       },
       kAnyRefusal},
      {"report quoting 7 header bytes",
       [](const auto& r) { return TimeExceededFor(std::vector<uint8_t>(r.begin(), r.begin() + 7)); }, kMatchNotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    SetUp();
    window.posted.clear();
    auto request = Request(10000);
    // kAnyRefusal: refused, whether the altered sequence names another slot or none.
    int result = Feed(c.make(request), 10010);
    if (c.expected == kAnyRefusal) {
      EXPECT_LT(result, 0);
    } else {
      EXPECT_EQ(result, c.expected);
    }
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
