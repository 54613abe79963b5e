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

// The cases that read the same for both families: the host is an IPv4 host at
// 10.0.0.1 or an IPv6 host at 2001:db8::1, and its replies and reports come as the
// family's socket delivers them (a whole IPv4 datagram; an ICMPv6 message with its
// source and hop limit beside it).
class FamilyMatchTest : public MatchTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    MatchTest::SetUp();
    if (Ipv6()) {
      for (uint32_t i = 0; i < group().count.load(); ++i) {
        HostRecord& h = *group().Slot(i);
        h.SetIpv6Address(Host6(i));
        h.family.store(kFamilyIpv6);
        h.ipAddress.store(0);
      }
    }
  }
  bool Ipv6() const { return GetParam() == kFamilyIpv6; }
  static Ip6Address Host6(uint32_t i) { return Ip6Address::FromHalves(0x20010db800000000ull, 1 + i); }
  static Ip6Address Router6() { return Ip6Address::FromHalves(0x20010db8000000ffull, 1); }
  // What a socket of the family delivers.
  struct Wire {
    std::vector<uint8_t> bytes;
    IcmpReceiveInfo info;
  };
  Wire V6(std::vector<uint8_t> message, const Ip6Address& from, uint8_t hops) {
    Wire w{std::move(message), {}};
    w.info.withIpHeader = false;
    w.info.ipv6 = true;
    w.info.source6 = from;
    w.info.hasTtl = true;
    w.info.ttl = hops;
    return w;
  }
  // The echo reply from the host (or from `other`'s address) for request bytes.
  Wire Reply(const std::vector<uint8_t>& request, uint8_t ttl = 64, bool other = false) {
    if (!Ipv6()) return Wire{ReplyTo(request, ttl, other ? htonl(0x0A000063) : FirstTestHost()), {}};
    std::vector<uint8_t> m = request;
    m[0] = kIcmp6EchoReply;
    m[2] = 0x5A;  // the checksum the host's kernel made
    return V6(m, other ? Host6(98) : Host6(0), ttl);
  }
  // A router's time-exceeded report quoting the whole request to the host.
  Wire TimeExceeded(const std::vector<uint8_t>& request) {
    if (!Ipv6()) return Wire{TimeExceededFor(request), {}};
    std::vector<uint8_t> m = {kIcmp6TimeExceeded, 0, 0x12, 0x34, 0, 0, 0, 0};
    std::vector<uint8_t> header(kIpv6HeaderSize, 0);
    header[0] = 0x60;
    header[5] = static_cast<uint8_t>(request.size());
    header[6] = 58;  // ICMPv6
    header[7] = 1;
    std::memcpy(header.data() + 24, Host6(0).bytes.data(), 16);
    m.insert(m.end(), header.begin(), header.end());
    m.insert(m.end(), request.begin(), request.end());
    m[kEchoHeaderSize + kIpv6HeaderSize + 2] = 0xAB;  // the kernel's checksum, as it left
    return V6(m, Router6(), 255);
  }
  static int Feed(const Wire& w, Tick now) {
    ParsedDatagram d = ParseReceived(w.bytes.data(), w.bytes.size(), w.info);
    return MatchDatagram(d, hostGroups[0], now);
  }
  CPingSender sender{socket, 0, &socket};
  // The requests go out through this sender (the IPv6 socket beside the IPv4 one).
  std::vector<uint8_t> Request(Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender.SendEcho(host(), 0, 0, at), 0);
    return socket.sent.back().bytes;
  }
};

TEST_P(FamilyMatchTest, ReplyInTimeIsCountedOnce) {
  auto request = Request(10000);
  auto reply = Reply(request, 57);
  EXPECT_EQ(Feed(reply, 10015), kMatchReply);
  EXPECT_EQ(host().recvCount.load(), 1u);
  EXPECT_EQ(host().probeResult.load(), kProbeReply);
  EXPECT_EQ(host().replyTick.load(), 10015u);
  EXPECT_EQ(host().replyTtl.load(), 57);  // IPv6: the hop limit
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

TEST_P(FamilyMatchTest, OnlyTheHostsOwnAddressAnswers) {
  auto request = Request(10000);
  EXPECT_EQ(Feed(Reply(request, 64, true), 10005), kMatchMismatch);
  // A reply of the other family never concerns the host, whatever it carries.
  Wire crossed = Ipv6() ? Wire{ReplyTo(request), {}}
                        : V6(
                              [&] {
                                auto m = request;
                                m[0] = kIcmp6EchoReply;
                                return m;
                              }(),
                              Host6(0), 64);
  EXPECT_EQ(Feed(crossed, 10005), kMatchMismatch);
  EXPECT_EQ(host().recvCount.load(), 0u);
  EXPECT_TRUE(window.posted.empty());
  EXPECT_EQ(Feed(Reply(request), 10006), kMatchReply);
}

TEST_P(FamilyMatchTest, ReplyAfterTheTimeoutWasJudgedOrTheHostDeleted) {
  auto request = Request(10000);
  host().pendingSince.store(0);  // the pass ended it as a timeout (or the view accounted it)
  EXPECT_EQ(Feed(Reply(request), 10010), kMatchNotOutstanding);
  host().pendingSince.store(10000);
  EXPECT_EQ(Feed(Reply(request), 12000), kMatchNotOutstanding);  // at exactly the timeout
  host().flags.store(kHostFlagDeleted);
  EXPECT_EQ(Feed(Reply(request), 10010), kMatchNotOurs);
  EXPECT_EQ(host().recvCount.load(), 0u);
}

TEST_P(FamilyMatchTest, TickWrapDoesNotEndARequestEarly) {
  // Sent 100 ms before the tick count wraps; the reply comes 300 ms later.
  auto request = Request(0xFFFFFF9C);
  EXPECT_EQ(Feed(Reply(request), 200), kMatchReply);
  EXPECT_EQ(host().replyTick.load(), 200u);
  // A kernel arrival time rounding to just before the send tick is taken as the send
  // tick: the round trip is never negative.
  auto again = Request(40000);
  EXPECT_EQ(Feed(Reply(again), 39999), kMatchReply);
  EXPECT_EQ(host().replyTick.load(), 40000u);
}

TEST_P(FamilyMatchTest, RunLengthFollowsOutcomes) {
  for (int i = 0; i < 3; ++i) {
    auto request = Request(10000 + 1000 * i);
    ASSERT_EQ(Feed(Reply(request), 10005 + 1000 * i), kMatchReply);
    host().pendingSince.store(0);  // the view accounts it
  }
  EXPECT_EQ(host().runLength.load(), 2u);  // 0 after the change to "answered", then +1, +1
  auto request = Request(20000);
  ASSERT_EQ(Feed(TimeExceeded(request), 20003), kMatchTtlExpired);
  EXPECT_EQ(host().lastOutcome.load(), 0);
  EXPECT_EQ(host().runLength.load(), 0u);
}

TEST_P(FamilyMatchTest, TimeExceededForTheLastRequest) {
  auto request = Request(10000);
  auto report = TimeExceeded(request);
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
  EXPECT_EQ(Feed(Reply(request), 10006), kMatchMismatch);
  EXPECT_EQ(host().recvCount.load(), 0u);
}

TEST_P(FamilyMatchTest, ARequestWithoutReplyTimesOutAtThePass) {
  TickClock::Freeze(10000);
  sender.SetNextWait(kMaxPassPeriodMs);
  ASSERT_EQ(sender.ProbePass(group(), 0, 10000), kPassDone);
  ASSERT_EQ(socket.sent.size(), 2u);
  EXPECT_EQ(socket.sent[0].ipv6, Ipv6());
  if (Ipv6()) {
    EXPECT_EQ(socket.sent[0].ipv6Address, Host6(0));
  } else {
    EXPECT_EQ(socket.sent[0].ipAddress, FirstTestHost());
  }
  TickClock::Freeze(12001);
  sender.SetNextWait(kMaxPassPeriodMs);
  ASSERT_EQ(sender.ProbePass(group(), 0, 12001), kPassDone);
  EXPECT_EQ(window.Count(WM_PING_TIMEOUT), 2u);
  EXPECT_EQ(host().probeResult.load(), kProbeTimedOut);
  EXPECT_EQ(host().pendingSince.load(), 0u);
}

// Each family's receiver pushes into a queue of its own: the queues take one producer.
TEST_P(FamilyMatchTest, AQueuedReplyGoesToItsFamilysQueue) {
  auto request = Request(10000);
  const Wire reply = Reply(request);
  ParsedDatagram d = ParseReceived(reply.bytes.data(), reply.bytes.size(), reply.info);
  ASSERT_EQ(MatchDatagram(d, hostGroups[0], 10004, ReplyHandOff::kQueue), kMatchReply);
  ReplyQueue& own = Ipv6() ? group().replies6 : group().replies;
  ReplyQueue& other = Ipv6() ? group().replies : group().replies6;
  EXPECT_EQ(other.Size(), 0u);
  ASSERT_EQ(own.Size(), 1u);
  WakeForReplies(group(), 0, Ipv6());
  EXPECT_EQ(window.Count(WM_PING_REPLIES), 1u);
  ASSERT_EQ(own.BeginTaking(), 1u);
  EXPECT_EQ(own.Pop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyMatchTest, ::testing::Values(kFamilyIpv4, kFamilyIpv6),
                         [](const auto& info) { return info.param == kFamilyIpv6 ? "IPv6" : "IPv4"; });

// The ICMPv6 request: type 128, the checksum left to the kernel (0 as it leaves us),
// then the same identifier, sequence, process id, random bytes and filler as IPv4's.
TEST_F(EchoRequestTest, Ipv6RequestBytesForEachPacketSize) {
  const uint32_t sizes[] = {12, 1000, 13};
  TickClock::Freeze(123456);
  CPingSender sender(socket, 0, &socket);
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    HostRecord& h = AddTestHost(1000, 2000, size);
    const Ip6Address to = Ip6Address::FromHalves(0x20010db800000000ull, size);
    h.SetIpv6Address(to);
    h.family.store(kFamilyIpv6);
    const uint32_t slot = group().count.load() - 1;
    ASSERT_EQ(sender.SendEcho(h, 0, slot, 123456), static_cast<long>(8 + size));
    const auto& sent = socket.sent.back();
    ASSERT_TRUE(sent.ipv6);
    EXPECT_EQ(sent.ipv6Address, to);
    const std::vector<uint8_t>& m = sent.bytes;
    ASSERT_EQ(m.size(), 8 + size);
    EXPECT_EQ(m[0], kIcmp6EchoRequest);
    for (int i : {1, 2, 3, 4, 5}) EXPECT_EQ(m[i], 0) << i;
    EXPECT_EQ(requestSequences.SlotOf(static_cast<uint16_t>(m[6] | m[7] << 8)), slot);
    const uint8_t pid[4] = {0xEE, 0xFF, 0xC0, 0x00};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m[8 + i], pid[i]) << i;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m[12 + i], h.signature[4 + i].load()) << i;
    for (size_t i = 20; i < m.size(); ++i) ASSERT_EQ(m[i], 0) << "filler byte " << i;
    uint8_t header[8];
    StoreHeader(h.echoHeader.load(), header);
    EXPECT_EQ(0, std::memcmp(header, m.data(), 8));
    EXPECT_EQ(h.sentCount.load(), 1u);
  }
}

// The ICMPv6 ping socket: its kernel writes an identifier of its own into the requests
// and replies, and hands a router's report over from the error queue as the request
// it quotes, with the destination beside it.
TEST_F(MatchTest, Ipv6PingSocketRepliesAndErrorQueueReports) {
  const Ip6Address to = Ip6Address::FromHalves(0x20010db800000000ull, 7);
  host().SetIpv6Address(to);
  host().family.store(kFamilyIpv6);
  host().ipAddress.store(0);
  CPingSender sender6(socket, 0, &socket);
  auto send = [&](Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender6.SendEcho(host(), 0, 0, at), 0);
    auto m = socket.sent.back().bytes;
    m[4] = 0x3A;  // the kernel's identifier and checksum
    m[5] = 0x11;
    m[2] = 0x77;
    return m;
  };
  IcmpReceiveInfo info;
  info.withIpHeader = false;
  info.ipv6 = true;
  info.pingSocket = true;
  info.source6 = to;
  info.hasTtl = true;
  info.ttl = 61;
  auto request = send(10000);
  auto reply = request;
  reply[0] = kIcmp6EchoReply;
  ParsedDatagram d = ParseReceived(reply.data(), reply.size(), info);
  EXPECT_EQ(MatchDatagram(d, hostGroups[0], 10003), kMatchReply);
  EXPECT_EQ(host().replyTtl.load(), 61);
  host().pendingSince.store(0);

  request = send(11000);
  IcmpReceiveInfo report;
  report.withIpHeader = false;
  report.ipv6 = true;
  report.pingSocket = true;
  report.errorReport = true;
  report.errorType = kIcmp6TimeExceeded;
  report.source6 = Ip6Address::FromHalves(0x20010db800000000ull, 8);  // about another host
  d = ParseReceived(request.data(), request.size(), report);
  EXPECT_EQ(MatchDatagram(d, hostGroups[0], 11002), kMatchMismatch);
  report.errorType = 1;  // unreachable: no state of its own, the request times out
  report.source6 = to;
  d = ParseReceived(request.data(), request.size(), report);
  EXPECT_EQ(MatchDatagram(d, hostGroups[0], 11002), kMatchNotOurs);
  report.errorType = kIcmp6TimeExceeded;
  d = ParseReceived(request.data(), request.size(), report);
  EXPECT_EQ(MatchDatagram(d, hostGroups[0], 11002), kMatchTtlExpired);
  EXPECT_EQ(host().probeResult.load(), kProbeTtlExpired);
  // Cut before the signature: not matched (every ICMPv6 router quotes that far).
  d = ParseReceived(request.data(), 19, report);
  EXPECT_EQ(d.kind, kDatagramOther);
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
