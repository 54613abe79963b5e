// What makes a request unguessable: a fresh sequence and fresh random bytes for every
// request, so that a captured reply answers no later one, and a router's report that
// quotes only the request's header still names the one request it is about.
#include <algorithm>
#include <set>

#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

namespace hw::test {
namespace {

uint64_t RandomBytes(const std::vector<uint8_t>& request) {
  uint64_t v = 0;
  std::memcpy(&v, request.data() + 12, sizeof v);
  return v;
}

uint16_t Sequence(const std::vector<uint8_t>& request) { return static_cast<uint16_t>(request[6] | request[7] << 8); }

class RequestSignatureTest : public HostTableFixture {
 protected:
  void SetUp() override {
    HostTableFixture::SetUp();
    AddTestHost();  // 10.0.0.1, slot 0
    AddTestHost();  // 10.0.0.2, slot 1
  }
  HostRecord& host() { return *group().Slot(0); }
  std::vector<uint8_t> Request(Tick at) {
    TickClock::Freeze(at);
    EXPECT_GT(sender.SendEcho(host(), 0, 0, at), 0);
    std::vector<uint8_t> bytes = std::move(socket.sent.back().bytes);
    socket.sent.clear();
    return bytes;
  }
  CPingSender sender{socket};
};

TEST_F(RequestSignatureTest, NoRequestRepeatsTheRandomBytesOfAnotherAndTheSequenceWanders) {
  constexpr uint32_t kRequests = 100000;
  std::vector<uint64_t> random;
  random.reserve(kRequests);
  std::set<uint16_t> sequences;
  uint32_t onOwnSlot = 0;
  for (uint32_t i = 0; i < kRequests; ++i) {
    auto request = Request(1000 + i);
    random.push_back(RandomBytes(request));
    sequences.insert(Sequence(request));
    onOwnSlot += Sequence(request) == 0;
    EXPECT_EQ(requestSequences.SlotOf(Sequence(request)), 0u);
    host().pendingSince.store(0);  // ended: the next request may go
  }
  std::sort(random.begin(), random.end());
  EXPECT_EQ(std::adjacent_find(random.begin(), random.end()), random.end()) << "random bytes repeated";
  // 100 000 draws from 65536 values reach about 51 300 of them; a counter or a
  // sequence tied to the slot reaches far fewer.
  EXPECT_GT(sequences.size(), 48000u);
  EXPECT_LT(onOwnSlot, 20u);
}

// The sequence another host's outstanding request carries is never handed to this one,
// so that host's reply still finds it.
TEST_F(RequestSignatureTest, AnOutstandingRequestKeepsItsSequence) {
  HostRecord& other = *group().Slot(1);
  other.timeout = 60000;
  TickClock::Freeze(500);
  ASSERT_GT(sender.SendEcho(other, 0, 1, 500), 0);
  const std::vector<uint8_t> otherRequest = socket.sent.back().bytes;
  for (uint32_t i = 0; i < 20000; ++i) {
    auto request = Request(1000 + i);
    ASSERT_NE(Sequence(request), Sequence(otherRequest)) << "request " << i;
    host().pendingSince.store(0);
  }
  EXPECT_EQ(requestSequences.SlotOf(Sequence(otherRequest)), 1u);
  EXPECT_EQ(Feed(ReplyTo(otherRequest, 64, htonl(0x0A000002u)), 21000), kMatchReply);
}

// A reply forged from one captured request of a silent host, replayed against each of
// 2048 later requests that the passes send and time out, is never counted: not as captured, and not even with the later
// request's sequence and checksum patched in (a forger who guessed the sequence).
TEST_F(RequestSignatureTest, CapturedReplyReplayedLaterIsRefused) {
  host().interval = 100;
  host().timeout = 50;
  // The host is silent: the forger builds its reply from the request it captured.
  auto first = Request(1000);
  const auto captured = ReplyTo(first);
  host().pendingSince.store(0);
  uint32_t requests = 0;
  for (Tick now = 1100; requests < 2048; now += 50) {
    TickClock::Freeze(now);
    socket.sent.clear();
    sender.SetNextWait(kMaxPassPeriodMs);
    ASSERT_EQ(sender.ProbePass(group(), 0, now), kPassDone);
    for (const auto& sent : socket.sent) {
      if (sent.ipAddress != FirstTestHost()) continue;
      ++requests;
      ASSERT_LT(Feed(captured, now + 1), 0) << "replay accepted at request " << requests;
      auto patched = captured;
      std::memcpy(patched.data() + 20 + 2, sent.bytes.data() + 2, 6);  // checksum, identifier, sequence
      ASSERT_LT(Feed(patched, now + 1), 0) << "patched replay accepted at request " << requests;
    }
  }
  EXPECT_EQ(host().recvCount.load(), 0u);
  EXPECT_GE(host().sentCount.load(), 2048u);
}

// The request as the ping socket's kernel sends it: its identifier, its checksum.
std::vector<uint8_t> AsKernelSent(std::vector<uint8_t> request, uint16_t identifier) {
  request[4] = static_cast<uint8_t>(identifier >> 8);
  request[5] = static_cast<uint8_t>(identifier);
  request[2] = request[3] = 0;
  uint16_t sum = InternetChecksum(request.data(), request.size());
  request[2] = static_cast<uint8_t>(sum);
  request[3] = static_cast<uint8_t>(sum >> 8);
  return request;
}

// A time-exceeded report through either socket, quoting the whole request or the
// header alone (RFC 792's minimum), counts for the request it quotes; one that
// quotes an earlier request of the host, or whose header was forged, does not.
TEST_F(RequestSignatureTest, TimeExceededCountsWithEitherQuoteLength) {
  struct Case {
    const char* name;
    bool pingSocket;
    size_t quoted;  // request bytes the report quotes
  };
  const Case cases[] = {
      {"raw, whole request", false, 20},      {"raw, header only", false, 8},
      {"raw, 1000-byte request", false, 576}, {"ping socket, whole request", true, 20},
      {"ping socket, header only", true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyGroups();
    SetUp();
    host().packetSize = c.quoted > 20 ? 1000 : 12;
    auto deliver = [&](std::vector<uint8_t> request, Tick now) {
      if (c.pingSocket) request = AsKernelSent(request, 0xBEEF);
      request.resize(std::min(request.size(), c.quoted));
      if (!c.pingSocket) return Feed(TimeExceededFor(request), now);
      IcmpReceiveInfo info;
      info.withIpHeader = false;
      info.errorReport = true;
      info.errorType = kIcmpTimeExceeded;
      info.source = FirstTestHost();
      ParsedDatagram d = ParseReceived(request.data(), request.size(), info);
      return MatchDatagram(d, hostGroups[0], now);
    };
    auto earlier = Request(1000);
    host().pendingSince.store(0);  // timed out
    auto request = Request(3000);
    EXPECT_LT(deliver(earlier, 3001), 0) << "a report about the earlier request";
    // A forger's guess: other random bytes, and the checksum that goes with them.
    auto forged = request;
    forged[12] ^= 0x01;
    forged[2] = forged[3] = 0;
    uint16_t sum = InternetChecksum(forged.data(), forged.size());
    forged[2] = static_cast<uint8_t>(sum);
    forged[3] = static_cast<uint8_t>(sum >> 8);
    EXPECT_LT(deliver(forged, 3002), 0) << "a forged report";
    EXPECT_EQ(deliver(request, 3003), kMatchTtlExpired);
    EXPECT_EQ(host().probeResult.load(), kProbeTtlExpired);
    EXPECT_EQ(host().recvCount.load(), 0u);
  }
}

}  // namespace
}  // namespace hw::test
