#pragma once
// Shared pieces of the transport and pass tests: a socket that records what it would
// send, a window that records what it is told and answers like the host list view,
// a host table with a few hosts, and datagram builders.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "probe/EchoPacket.h"

namespace hw::test {

inline constexpr uint32_t kTestPid = 0x00C0FFEE;

// Sends nowhere; keeps every request with the tick at which it went out.
class RecordingSocket : public IcmpSocket {
 public:
  RecordingSocket() { SetProcessId(kTestPid); }
  struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t ipAddress;
    Tick tick;
    bool ipv6 = false;
    Ip6Address ipv6Address{};  // where an IPv6 request went
  };
  long SendTo(const uint8_t* data, size_t length, uint32_t ipAddress) override {
    if (fail) {
      CountSendFailure(ENETUNREACH);
      return -1;
    }
    sent.push_back({std::vector<uint8_t>(data, data + length), ipAddress, GetTickCount()});
    if (sendTakesMs != 0) TickClock::Advance(sendTakesMs);
    return static_cast<long>(length);
  }
  // The same socket stands in for the IPv6 one too (CPingSender's socket6).
  long SendTo6(const uint8_t* data, size_t length, const Ip6Address& address) override {
    if (fail) {
      CountSendFailure(ENETUNREACH);
      return -1;
    }
    sent.push_back({std::vector<uint8_t>(data, data + length), 0, GetTickCount(), true, address});
    if (sendTakesMs != 0) TickClock::Advance(sendTakesMs);
    return static_cast<long>(length);
  }
  bool fail = false;
  uint32_t sendTakesMs = 0;  // each send moves the frozen clock on by this much
  std::vector<Sent> sent;
};

// Records posts and sends; answers WM_PASS_BEGIN as the view does (-1 while paused).
class RecordingWindow : public MessageTarget {
 public:
  struct Message {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
  };
  bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    posted.push_back({message, wParam, lParam});
    return true;
  }
  LRESULT Send(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    sentMessages.push_back({message, wParam, lParam});
    LRESULT r = message == WM_PASS_BEGIN && hostGroups[0] != nullptr && hostGroups[0]->paused.load() != 0 ? -1 : 0;
    if (onSend) {
      LRESULT own = onSend(message);
      if (own != 0) r = own;
    }
    return r;
  }
  size_t Count(uint32_t message) const {
    size_t n = 0;
    for (const auto& m : posted) n += m.message == message;
    for (const auto& m : sentMessages) n += m.message == message;
    return n;
  }
  std::function<LRESULT(uint32_t)> onSend;
  std::vector<Message> posted;
  std::vector<Message> sentMessages;
};

// Group 0 with `hosts` hosts at 10.0.0.1, 10.0.0.2, ..., running (not paused).
class HostTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    group().window.store(&window);
    group().paused.store(0);
  }
  void TearDown() override {
    DestroyGroups();
    TickClock::UseSystem();
  }
  HostGroup& group() { return *hostGroups[0]; }
  HostRecord& AddTestHost(uint32_t interval = 1000, uint32_t timeout = 2000, uint32_t packetSize = 12) {
    HostRecord* h = AddHost(0);
    EXPECT_NE(h, nullptr);
    h->ipAddress.store(htonl(0x0A000001u + group().count.load() - 1));
    h->interval = interval;
    h->timeout = timeout;
    h->packetSize = packetSize;
    return *h;
  }
  RecordingWindow window;
  RecordingSocket socket;
};

// The address of the first host of HostTableFixture (10.0.0.1), network order.
inline uint32_t FirstTestHost() { return htonl(0x0A000001u); }

// An IPv4 header of ihlWords 32-bit words (options zero) with the given TTL and
// addresses (network order), then icmp.
inline std::vector<uint8_t> Datagram(const std::vector<uint8_t>& icmp, uint8_t ttl = 64, int ihlWords = 5,
                                     uint32_t source = 0, uint32_t destination = 0) {
  // Sized once: growing it by insert makes GCC 12 warn of a copy out of bounds
  // (-Warray-bounds) in the sanitizer builds.
  const size_t header = static_cast<size_t>(ihlWords) * 4;
  std::vector<uint8_t> d(header + icmp.size(), 0);
  d[0] = static_cast<uint8_t>(0x40 | ihlWords);
  d[8] = ttl;
  d[9] = 1;  // ICMP
  std::memcpy(d.data() + 12, &source, 4);
  std::memcpy(d.data() + 16, &destination, 4);
  std::copy(icmp.begin(), icmp.end(), d.begin() + static_cast<std::ptrdiff_t>(header));
  return d;
}

// The echo reply the host at `from` sends back for request bytes: type 0, the rest echoed.
inline std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, uint8_t ttl = 64,
                                    uint32_t from = FirstTestHost()) {
  std::vector<uint8_t> icmp = request;
  icmp[0] = kIcmpEchoReply;
  return Datagram(icmp, ttl, 5, from);
}

// A router's time-exceeded report about a request to `to`, quoting its IP header and
// the whole request, as Linux routers do (up to 576 bytes in all).
inline std::vector<uint8_t> TimeExceededFor(const std::vector<uint8_t>& request, int quotedIhlWords = 5,
                                            uint32_t to = FirstTestHost()) {
  std::vector<uint8_t> icmp = {kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> quoted = Datagram(request, 1, quotedIhlWords, 0, to);
  icmp.insert(icmp.end(), quoted.begin(), quoted.end());
  return Datagram(icmp, 255);
}

inline int Feed(const std::vector<uint8_t>& datagram, Tick now) {
  ParsedDatagram d = ParseIcmpDatagram(datagram.data(), datagram.size());
  return MatchDatagram(d, hostGroups[0], now);
}

}  // namespace hw::test
