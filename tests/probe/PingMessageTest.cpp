// The ping socket's messages: replies and error reports as the kernel hands them over,
// without the IP header, with an identifier and checksum of the kernel's own.
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

// The identifier the kernel writes into our requests on the ping socket.
constexpr uint16_t kKernelId = 0xBEEF;

// The request as the kernel sends it: its identifier, its checksum over the whole.
std::vector<uint8_t> AsKernelSent(std::vector<uint8_t> request) {
  // The identifier goes in high byte first, so bytes 4 and 5 become BE EF.
  request[4] = static_cast<uint8_t>(kKernelId >> 8);
  request[5] = static_cast<uint8_t>(kKernelId);
  // The checksum covers its own field, so the field must be zero while summing; otherwise the old
  // checksum would be added into the new one.
  request[2] = request[3] = 0;
  uint16_t sum = InternetChecksum(request.data(), request.size());
  // Low byte first, the opposite of the identifier above.
  request[2] = static_cast<uint8_t>(sum);
  request[3] = static_cast<uint8_t>(sum >> 8);
  return request;
}

IcmpReceiveInfo ReplyInfo(uint32_t from = FirstTestHost(), uint8_t ttl = 61) {
  IcmpReceiveInfo info;
  info.withIpHeader = false;
  info.source = from;
  info.hasTtl = true;
  info.ttl = ttl;
  return info;
}

IcmpReceiveInfo ReportInfo(uint8_t type = kIcmpTimeExceeded, uint32_t about = FirstTestHost()) {
  IcmpReceiveInfo info;
  info.withIpHeader = false;
  info.errorReport = true;
  info.errorType = type;
  info.source = about;
  info.offender = htonl(0x0A0000FEu);
  return info;
}

class PingMessageTest : public HostTableFixture {
 protected:
  // MessagesThatMustNotCount also calls this by hand, after DestroyGroups, to rebuild both hosts
  // for each case.
  void SetUp() override {
    HostTableFixture::SetUp();
    AddTestHost();  // 10.0.0.1, slot 0
    AddTestHost();  // 10.0.0.2, slot 1
  }
  HostRecord& host() { return *group().Slot(0); }
  // Sends one real echo to slot 0 and returns a copy of its bytes, leaving the request
  // outstanding. The clock is frozen at the same tick that SendEcho gets, so both agree on the
  // send time.
  std::vector<uint8_t> Request(Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender.SendEcho(host(), 0, 0, at), 0);
    return socket.sent.back().bytes;
  }
  int Feed(const std::vector<uint8_t>& message, const IcmpReceiveInfo& info, Tick now) {
    ParsedDatagram d = ParseReceived(message.data(), message.size(), info);
    return MatchDatagram(d, hostGroups[0], now);
  }
  CPingSender sender{socket};
};

TEST_F(PingMessageTest, ReplyWithTheKernelsIdentifierCountsWithItsTtl) {
  std::vector<uint8_t> reply = AsKernelSent(Request(5000));
  // Only the type byte changes. The checksum still belongs to the request, and the match is
  // expected all the same.
  reply[0] = kIcmpEchoReply;
  EXPECT_EQ(Feed(reply, ReplyInfo(), 5012), kMatchReply);
  EXPECT_EQ(host().recvCount.load(), 1u);
  EXPECT_EQ(host().probeResult.load(), kProbeReply);
  EXPECT_EQ(host().replyTtl.load(), 61);
  EXPECT_EQ(host().replyTick.load(), 5012u);
  ASSERT_EQ(window.Count(WM_PING_REPLY), 1u);
  EXPECT_EQ(window.posted.back().wParam, 0u);  // group 0, whatever the kernel wrote
  EXPECT_EQ(window.posted.back().lParam, 0);
  // The random bytes moved on: the same reply again is a duplicate.
  host().pendingSince.store(5000);
  // With pendingSince set back, the request looks outstanding again, so the rejection has to come
  // from the random bytes. In the next test it is not set back, and the second copy gives
  // kMatchNotOutstanding instead.
  EXPECT_EQ(Feed(reply, ReplyInfo(), 5013), kMatchMismatch);
  EXPECT_EQ(host().recvCount.load(), 1u);
}

TEST_F(PingMessageTest, TimeExceededReportFromTheErrorQueueGivesResult4) {
  std::vector<uint8_t> sent = AsKernelSent(Request(7000));
  // The error queue returns the request itself, so its type byte stays as sent; the report's own
  // type comes from info.errorType.
  EXPECT_EQ(Feed(sent, ReportInfo(), 7003), kMatchTtlExpired);
  EXPECT_EQ(host().probeResult.load(), kProbeTtlExpired);
  EXPECT_EQ(host().recvCount.load(), 0u);
  EXPECT_EQ(host().lastOutcome.load(), 0);
  EXPECT_EQ(host().replyTick.load(), 7003u);
  EXPECT_EQ(window.Count(WM_PING_REPLY), 1u);
  // A second copy of the report counts the one request once.
  EXPECT_EQ(Feed(sent, ReportInfo(), 7004), kMatchNotOutstanding);
}

TEST_F(PingMessageTest, MessagesThatMustNotCount) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> make;  // from the request as sent
    IcmpReceiveInfo info;
    int expected;
  };
  // This is slot 1's address, so the cases using it name a host that is in the table but was not
  // sent this request.
  const uint32_t neighbour = htonl(0x0A000002u);
  auto reply = [](std::vector<uint8_t> m) {
    m[0] = kIcmpEchoReply;
    return m;
  };
  // kMatchNotOurs is expected where the type or length already rules a message out, kMatchMismatch
  // where it is well formed but differs from the outstanding request.
  const Case cases[] = {
      {"reply from another address", reply, ReplyInfo(neighbour), kMatchMismatch},
      {"reply with other random bytes",
       [&](std::vector<uint8_t> m) {
         m[19] ^= 0x40;
         return reply(m);
       },
       ReplyInfo(), kMatchMismatch},
      {"reply carrying another process id",
       [&](std::vector<uint8_t> m) {
         m[8] ^= 0x01;
         return reply(m);
       },
       ReplyInfo(), kMatchMismatch},
      {"reply to another slot's sequence",
       [&](std::vector<uint8_t> m) {
         // Read when the case runs, after SetUp has rebuilt the hosts, so it is the sequence slot
         // 1 has in that round. It is stored low byte first.
         const uint16_t other = requestSequences.SequenceOf(1);
         m[6] = static_cast<uint8_t>(other);
         m[7] = static_cast<uint8_t>(other >> 8);
         return reply(m);
       },
       ReplyInfo(), kMatchMismatch},
      {"reply too short for the signature",
       [&](std::vector<uint8_t> m) {
         // One byte short: byte 19, which an earlier case flips, is cut off.
         m.resize(19);
         return reply(m);
       },
       ReplyInfo(), kMatchNotOurs},
      {"echo request on the normal queue", [](std::vector<uint8_t> m) { return m; }, ReplyInfo(), kMatchNotOurs},
      {"unreachable report", [](std::vector<uint8_t> m) { return m; }, ReportInfo(3), kMatchNotOurs},
      {"local error without an ICMP report", [](std::vector<uint8_t> m) { return m; }, ReportInfo(0), kMatchNotOurs},
      {"report about a request to another address", [](std::vector<uint8_t> m) { return m; },
       ReportInfo(kIcmpTimeExceeded, neighbour), kMatchMismatch},
      {"report quoting other random bytes",
       [](std::vector<uint8_t> m) {
         m[15] ^= 0x10;
         return m;
       },
       ReportInfo(), kMatchMismatch},
      {"report quoting another slot's sequence",
       [](std::vector<uint8_t> m) {
         const uint16_t other = requestSequences.SequenceOf(1);
         m[6] = static_cast<uint8_t>(other);
         m[7] = static_cast<uint8_t>(other >> 8);
         return m;
       },
       ReportInfo(), kMatchMismatch},
      {"report quoting the 8 header bytes with another checksum",
       [](std::vector<uint8_t> m) {
         // Eight bytes leave no payload to compare. The checksum covers the random bytes, so it
         // still ties the quote to one request.
         m.resize(8);
         m[2] ^= 0x01;
         return m;
       },
       ReportInfo(), kMatchMismatch},
      {"report quoting 7 header bytes",
       [](std::vector<uint8_t> m) {
         // The cut falls inside the sequence, which takes bytes 6 and 7.
         m.resize(7);
         return m;
       },
       ReportInfo(), kMatchNotOurs},
      {"report quoting a reply", reply, ReportInfo(), kMatchNotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already set up once, so the old groups go first. Every case then starts with
    // fresh hosts, zero counts and one outstanding request.
    DestroyGroups();
    SetUp();
    window.posted.clear();
    std::vector<uint8_t> sent = AsKernelSent(Request(9000));
    EXPECT_EQ(Feed(c.make(sent), c.info, 9010), c.expected);
    EXPECT_EQ(host().recvCount.load(), 0u);
    EXPECT_EQ(host().probeResult.load(), kProbeNone);
    EXPECT_EQ(window.Count(WM_PING_REPLY), 0u);
  }
}

// The raw socket's reports still compare all 8 header bytes: one whose checksum
// differs from what was sent is not about this request.
TEST_F(PingMessageTest, RawReportsStillCompareTheWholeHeader) {
  // No AsKernelSent here: the raw path compares against the bytes exactly as the sender wrote
  // them.
  std::vector<uint8_t> sent = Request(11000);
  std::vector<uint8_t> otherSum = sent;
  otherSum[2] ^= 0x01;
  // The mismatch is fed first because it must leave the request outstanding for the true report at
  // 11003. The qualified name is needed since the fixture's own Feed hides the namespace function.
  EXPECT_EQ(hw::test::Feed(TimeExceededFor(otherSum), 11002), kMatchMismatch);
  EXPECT_EQ(hw::test::Feed(TimeExceededFor(sent), 11003), kMatchTtlExpired);
}

}  // namespace
}  // namespace hw::test
