// The echo request's bytes and checksum, and the matching of replies and
// time-exceeded reports fed as raw datagrams.
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

// Independent of the code under test: the one's-complement sum of the whole message,
// checksum field included, folds to 0xFFFF for a correct RFC 1071 checksum.
uint32_t FoldedSum(const std::vector<uint8_t>& m) {
  uint32_t sum = 0;
  for (size_t i = 0; i < m.size(); i += 2) {
    uint32_t hi = m[i];
    uint32_t lo = i + 1 < m.size() ? m[i + 1] : 0;
    sum += (hi << 8) | lo;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

class EchoRequestTest : public HostTableFixture {};

TEST_F(EchoRequestTest, BytesAndChecksumForEachPacketSize) {
  struct Case {
    uint32_t packetSize;
    uint32_t slot;
  };
  // 12 is the default (20-byte message); 1000 covers the zero filler; 13 and 1 are
  // odd, so the checksum must pad the last byte.
  const Case cases[] = {{12, 0}, {1000, 1}, {13, 2}, {1, 3}, {258, 4}};
  TickClock::Freeze(123456);
  CPingSender sender(socket);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetSize);
    HostRecord& h = AddTestHost(1000, 2000, c.packetSize);
    uint32_t slot = c.slot == 4 ? 0x0102 : c.slot;
    ASSERT_EQ(sender.SendEcho(h, 0, slot, 123456), static_cast<long>(8 + c.packetSize));
    // The random bytes drawn for this request, as the record keeps them.
    uint8_t random[8];
    for (int i = 0; i < 8; ++i) random[i] = h.signature[4 + i].load();
    const std::vector<uint8_t>& m = socket.sent.back().bytes;
    ASSERT_EQ(m.size(), 8 + c.packetSize);
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[4], 0);
    EXPECT_EQ(m[5], 0);
    // The sequence is drawn for the request; the receiver finds the slot by it.
    EXPECT_EQ(requestSequences.SlotOf(static_cast<uint16_t>(m[6] | m[7] << 8)), slot);
    const uint8_t pid[4] = {0xEE, 0xFF, 0xC0, 0x00};
    for (size_t i = 0; i < 4 && 8 + i < m.size(); ++i) EXPECT_EQ(m[8 + i], pid[i]) << i;
    for (size_t i = 0; i < 8 && 12 + i < m.size(); ++i) EXPECT_EQ(m[12 + i], random[i]) << i;
    for (size_t i = 20; i < m.size(); ++i) ASSERT_EQ(m[i], 0) << "filler byte " << i;
    EXPECT_EQ(FoldedSum(m), 0xFFFFu);
    // The record keeps what went out.
    uint8_t header[8];
    StoreHeader(h.echoHeader.load(), header);
    EXPECT_EQ(0, std::memcmp(header, m.data(), 8));
    EXPECT_EQ(socket.sent.back().ipAddress, h.ipAddress.load());
    EXPECT_EQ(h.sentCount.load(), 1u);
    EXPECT_EQ(h.pendingSince.load(), 123456u);
    EXPECT_EQ(h.lastSendTick.load(), 123456u);
    EXPECT_EQ(h.replyTick.load(), 0u);
  }
}

TEST_F(EchoRequestTest, FailedSendIsTakenBackButStaysOutstanding) {
  TickClock::Freeze(5000);
  CPingSender sender(socket);
  HostRecord& h = AddTestHost();
  socket.fail = true;
  EXPECT_EQ(sender.SendEcho(h, 0, 0, 5000), -1);
  EXPECT_EQ(h.sentCount.load(), 0u);
  EXPECT_EQ(h.pendingSince.load(), 5000u);  // ends as a timeout
  EXPECT_EQ(sender.FailedSends(), 1u);
  EXPECT_EQ(socket.SendFailures(), 1u);
  // Larger than the packet buffer: refused before sendto, counted the same way.
  h.packetSize = 70000;
  EXPECT_EQ(sender.SendEcho(h, 0, 0, 5000), -1);
  EXPECT_EQ(h.sentCount.load(), 0u);
  EXPECT_EQ(sender.FailedSends(), 2u);
}

// Tick 0 means "nothing outstanding": a send at that tick is recorded as 1, or the
// request would never time out and the host would never be sent to again.
TEST_F(EchoRequestTest, SendAtTickZeroIsRecordedAsOne) {
  TickClock::Freeze(0);
  CPingSender sender(socket);
  HostRecord& h = AddTestHost();
  ASSERT_GT(sender.SendEcho(h, 0, 0, 0), 0);
  EXPECT_EQ(h.pendingSince.load(), 1u);
  EXPECT_EQ(h.lastSendTick.load(), 1u);
}

class MatchTest : public HostTableFixture {
 protected:
  // Sends one request from host 0 at tick `at` and returns its bytes.
  std::vector<uint8_t> Request(Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender.SendEcho(host(), 0, 0, at), 0);
    return socket.sent.back().bytes;
  }
  HostRecord& host() { return *group().Slot(0); }
  void SetUp() override {
    HostTableFixture::SetUp();
    AddTestHost();
    AddTestHost();
  }
  CPingSender sender{socket};
};

TEST_F(MatchTest, ReplyInTimeIsCountedOnce) {
  auto request = Request(10000);
  auto reply = ReplyTo(request, 57);
  EXPECT_EQ(Feed(reply, 10015), kMatchReply);
  EXPECT_EQ(host().recvCount.load(), 1u);
  EXPECT_EQ(host().probeResult.load(), kProbeReply);
  EXPECT_EQ(host().replyTick.load(), 10015u);
  EXPECT_EQ(host().replyTtl.load(), 57);
  EXPECT_EQ(host().lastOutcome.load(), 1);
  ASSERT_EQ(window.posted.size(), 1u);
  EXPECT_EQ(window.posted[0].message, WM_PING_REPLY);
  EXPECT_EQ(window.posted[0].wParam, 0u);
  EXPECT_EQ(window.posted[0].lParam, 0);
  // The duplicate of the same reply no longer carries the signature.
  EXPECT_EQ(Feed(reply, 10016), kMatchMismatch);
  EXPECT_EQ(host().recvCount.load(), 1u);
  EXPECT_EQ(window.posted.size(), 1u);
}

TEST_F(MatchTest, RepliesThatMustNotCount) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> make;
    Tick arrival;  // after a send at 10000 with timeout 2000
    int expected;
  };
  const Case cases[] = {
      {"late, at exactly the timeout", [](auto r) { return ReplyTo(r); }, 12000, kMatchNotOutstanding},
      {"late, long after", [](auto r) { return ReplyTo(r); }, 50000, kMatchNotOutstanding},
      {"other process, same identifier and sequence",
       [](auto r) {
         r[8] ^= 0x01;
         return ReplyTo(r);
       },
       10010, kMatchMismatch},
      {"same process, other random bytes",
       [](auto r) {
         r[19] ^= 0x80;
         return ReplyTo(r);
       },
       10010, kMatchMismatch},
      {"11 data bytes", [](auto r) { return ReplyTo(std::vector<uint8_t>(r.begin(), r.begin() + 19)); }, 10010,
       kMatchNotOurs},
      {"header only", [](auto r) { return ReplyTo(std::vector<uint8_t>(r.begin(), r.begin() + 8)); }, 10010,
       kMatchNotOurs},
      {"identifier 1",
       [](auto r) {
         r[4] = 1;
         return ReplyTo(r);
       },
       10010, kMatchNotOurs},
      {"slot beyond count",
       [](auto r) {
         r[6] = 7;
         return ReplyTo(r);
       },
       10010, kMatchNotOurs},
      {"IP header length below 20",
       [](auto r) {
         auto d = ReplyTo(r);
         d[0] = 0x44;
         return d;
       },
       10010, kMatchNotOurs},
      {"IP header length beyond the datagram",
       [](auto r) {
         auto d = ReplyTo(r);
         d[0] = 0x4F;
         d.resize(40);
         return d;
       },
       10010, kMatchNotOurs},
      {"an echo request (own, seen on loopback)", [](auto r) { return Datagram(r); }, 10010, kMatchNotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    SetUp();
    auto request = Request(10000);
    EXPECT_EQ(Feed(c.make(request), c.arrival), c.expected);
    EXPECT_EQ(host().recvCount.load(), 0u);
    EXPECT_EQ(host().probeResult.load(), kProbeNone);
    EXPECT_EQ(host().replyTick.load(), 0u);
    EXPECT_TRUE(window.posted.empty());
    window.posted.clear();
  }
}

TEST_F(MatchTest, ReplyAfterTheTimeoutWasJudgedOrTheHostDeleted) {
  auto request = Request(10000);
  host().pendingSince.store(0);  // the pass ended it as a timeout (or the view accounted it)
  EXPECT_EQ(Feed(ReplyTo(request), 10010), kMatchNotOutstanding);
  host().pendingSince.store(10000);
  host().flags.store(kHostFlagDeleted);
  EXPECT_EQ(Feed(ReplyTo(request), 10010), kMatchNotOurs);
  EXPECT_EQ(host().recvCount.load(), 0u);
}

TEST_F(MatchTest, TickWrapDoesNotEndARequestEarly) {
  // Sent 100 ms before the tick count wraps; the reply comes 300 ms later.
  auto request = Request(0xFFFFFF9C);
  EXPECT_EQ(Feed(ReplyTo(request), 200), kMatchReply);
  EXPECT_EQ(host().replyTick.load(), 200u);
  // A kernel arrival time rounding to just before the send tick is taken as the send
  // tick: the round trip is never negative.
  auto again = Request(40000);
  EXPECT_EQ(Feed(ReplyTo(again), 39999), kMatchReply);
  EXPECT_EQ(host().replyTick.load(), 40000u);
}

TEST_F(MatchTest, RunLengthFollowsOutcomes) {
  for (int i = 0; i < 3; ++i) {
    auto request = Request(10000 + 1000 * i);
    ASSERT_EQ(Feed(ReplyTo(request), 10005 + 1000 * i), kMatchReply);
    host().pendingSince.store(0);  // the view accounts it
  }
  EXPECT_EQ(host().runLength.load(), 2u);  // 0 after the change to "answered", then +1, +1
  auto request = Request(20000);
  ASSERT_EQ(Feed(TimeExceededFor(request), 20003), kMatchTtlExpired);
  EXPECT_EQ(host().lastOutcome.load(), 0);
  EXPECT_EQ(host().runLength.load(), 0u);
}

TEST_F(MatchTest, TimeExceededForTheLastRequest) {
  auto request = Request(10000);
  auto report = TimeExceededFor(request);
  EXPECT_EQ(Feed(report, 10004), kMatchTtlExpired);
  EXPECT_EQ(host().probeResult.load(), kProbeTtlExpired);
  EXPECT_EQ(host().replyTick.load(), 10004u);
  EXPECT_EQ(host().recvCount.load(), 0u);
  EXPECT_EQ(host().lastOutcome.load(), 0);
  EXPECT_EQ(host().runLength.load(), 1u);  // a new record's last outcome is already "lost"
  ASSERT_EQ(window.posted.size(), 1u);
  EXPECT_EQ(window.posted[0].message, WM_PING_REPLY);
  // A duplicated report is one loss, not two.
  EXPECT_EQ(Feed(report, 10005), kMatchNotOutstanding);
  EXPECT_EQ(host().runLength.load(), 1u);
  EXPECT_EQ(window.posted.size(), 1u);
  // The echo reply that still came is no longer counted either: the signature moved.
  EXPECT_EQ(Feed(ReplyTo(request), 10006), kMatchMismatch);
  EXPECT_EQ(host().recvCount.load(), 0u);
}

TEST_F(MatchTest, TimeExceededThatMustNotCount) {
  auto first = Request(10000);
  ASSERT_EQ(Feed(ReplyTo(first), 10001), kMatchReply);  // moves the signature
  host().pendingSince.store(0);
  window.posted.clear();
  auto second = Request(11000);
  // Quotes the request before the last one (another sequence, another checksum): it
  // names another slot or none, and is refused either way.
  EXPECT_LT(Feed(TimeExceededFor(first), 11005), 0);
  // Quoted IP header with options: still found.
  auto withOptions = TimeExceededFor(second, 6);
  // Other quoted type: a report about something else.
  auto notEcho = TimeExceededFor(second);
  notEcho[20 + 8 + 20] = 0;
  EXPECT_EQ(Feed(notEcho, 11005), kMatchNotOurs);
  // Cut inside the quoted header.
  auto cut = TimeExceededFor(second);
  cut.resize(20 + 8 + 20 + 7);
  EXPECT_EQ(Feed(cut, 11005), kMatchNotOurs);
  // After the pass timed the request out, a late report does not count a second loss.
  host().pendingSince.store(0);
  EXPECT_EQ(Feed(withOptions, 11005), kMatchNotOutstanding);
  host().pendingSince.store(11000);
  EXPECT_EQ(Feed(withOptions, 11005), kMatchTtlExpired);
  EXPECT_EQ(window.posted.size(), 1u);
}

}  // namespace
}  // namespace hw::test
