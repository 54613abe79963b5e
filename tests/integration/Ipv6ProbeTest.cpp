// IPv6 hosts against real ICMPv6, on both transports: the prober in a namespace of its
// own with no default route, linked to namespaces that answer, vanish, or route through
// a router whose nftables rule makes the hop limit expire. Only 2001:db8::/32 addresses.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "probe/EchoPacket.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

// Checks the condition about every 20 ms. The bound adds up only the sleeps: 15000 makes 750
// checks, and the time spent in the condition comes on top.
bool WaitFor(const std::function<bool()>& cond, uint32_t boundMs = 15000) {
  for (uint32_t waited = 0; waited < boundMs; waited += 20) {
    if (cond()) return true;
    SleepMs(20);
  }
  // One more check, so that a condition met during the last sleep still counts.
  return cond();
}

// The host list view's part: counts, and ends the request once a reply is accounted.
class ViewStandIn : public MessageTarget {
 public:
  // Clearing pendingSince is what ends a request. The slot number in a message may no longer have
  // a record, so the pointer is tested before use.
  bool Post(uint32_t message, WPARAM, LPARAM lParam) override {
    std::lock_guard lock(mutex_);
    if (message == WM_PING_REPLY) {
      ++replies_;
      if (HostRecord* h = hostGroups[0]->Slot(static_cast<uint32_t>(lParam))) h->pendingSince.store(0);
    } else if (message == WM_PING_REPLIES) {
      // Each receiver's queue (the IPv4 and the IPv6 one), as HostMonitor takes them.
      HostGroup& g = *hostGroups[0];
      // BeginTaking gives the number of entries to take, and exactly that many are popped. An
      // entry whose slot has no record is still popped and counted.
      for (ReplyQueue* q : {&g.replies, &g.replies6}) {
        for (uint32_t n = q->BeginTaking(); n > 0; --n, ++replies_) {
          if (HostRecord* h = g.Slot(q->Pop())) h->pendingSince.store(0);
        }
      }
    } else if (message == WM_PING_TIMEOUT) {
      ++timeouts_;
    }
    return true;
  }
  // A pass is refused with -1 while the group is paused. The flag is atomic, so no lock is needed
  // here.
  LRESULT Send(uint32_t message, WPARAM, LPARAM) override {
    if (message == WM_PASS_BEGIN) return hostGroups[0]->paused.load() != 0 ? -1 : 0;
    return 0;
  }
  int Timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  // Guards both counters, which Post changes while the test's own thread reads timeouts_.
  std::mutex mutex_;
  int replies_ = 0;
  int timeouts_ = 0;
};

// One run of the suite: `choice` is what both sockets are opened with, `expected` what the IPv6
// socket must then report.
struct TransportCase {
  const char* name;
  IcmpTransportChoice choice;
  IcmpTransport expected;
};

class Ipv6ProbeTest : public ::testing::TestWithParam<TransportCase> {
 protected:
  // The groups are global, so any left from before are dropped first, making the new one group 0.
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    hostGroups[0]->window.store(&view);
  }
  // All three are told to stop before the first join, so they wind down together. The groups go
  // last, after the joins, because the workers use their records and the view. This also runs when
  // a test was skipped before StartEngine.
  void TearDown() override {
    sender.Stop();
    receiver6.Stop();
    receiver4.Stop();
    sender.Join();
    receiver6.Join();
    receiver4.Join();
    DestroyGroups();
  }
  // The timeout is three intervals long, so further requests fall due while one is still
  // unanswered.
  HostRecord& AddProbed6(const char* text) {
    Ip6Address a;
    EXPECT_TRUE(ParseIpv6Address(text, a)) << text;
    HostRecord* h = AddHost(0);
    h->SetIpv6Address(a);
    h->family.store(kFamilyIpv6);
    h->interval = 200;
    h->timeout = 600;
    return *h;
  }
  HostRecord& AddProbed4(const char* dotted) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(inet_addr(dotted));
    h->interval = 200;
    h->timeout = 600;
    return *h;
  }
  // Both sockets inside the prober's namespace, on the transport of the case; then the
  // receivers, and last the probe worker.
  void StartEngine(Netns& prober) {
    // Linux opens ping sockets only to groups inside this range. Despite its ipv4 name, the
    // setting governs ICMPv6 ping sockets too.
    if (GetParam().choice == IcmpTransportChoice::kDatagramOnly) {
      ASSERT_EQ(prober.Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    }
    {
      // A socket stays in the network namespace it was created in, so only the opening has to
      // happen inside; the block ends before the workers start.
      auto inside = prober.Enter();
      ASSERT_TRUE(inside->ok());
      ASSERT_EQ(socket4.Open(GetParam().choice), kIcmpOpened) << socket4.ErrorText();
      ASSERT_EQ(socket6.Open(GetParam().choice), kIcmpOpened) << socket6.ErrorText();
    }
    ASSERT_EQ(socket6.Transport(), GetParam().expected);
    ASSERT_EQ(socket6.Family(), AF_INET6);
    EXPECT_TRUE(socket6.KernelTimestamps());
    EXPECT_TRUE(socket6.KernelFilter());
    // The receivers go first, so that the first replies already find a reader.
    receiver4.Resume();
    receiver6.Resume();
    sender.Resume();
    hostGroups[0]->paused.store(0);
  }
  // The view and sockets are declared before the workers that refer to them, so they are destroyed
  // after them.
  ViewStandIn view;
  IcmpSocket socket4;
  IcmpSocket socket6{AF_INET6};
  CPingReceiver receiver4{socket4};
  CPingReceiver receiver6{socket6};
  CPingSender sender{socket4, 0, &socket6};
  NetnsLab lab;
};

TEST_P(Ipv6ProbeTest, AnIpv6HostAnswersGoesDownAndComesBack) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p6");
  Netns* peer = lab.Add("h6");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "2001:db8:61::1/64", *peer, "h0", "2001:db8:61::2/64")) << lab.Error();
  ASSERT_TRUE(lab.AddAddress(*prober, "p0", "10.77.61.1/24") && lab.AddAddress(*peer, "h0", "10.77.61.2/24"))
      << lab.Error();
  HostRecord& host = AddProbed6("2001:db8:61::2");
  // The prober's own loopback does not depend on the link, so it keeps answering while the peer is
  // down.
  HostRecord& self = AddProbed6("::1");
  HostRecord& peer4 = AddProbed4("10.77.61.2");  // the same peer over IPv4, beside it
  StartEngine(*prober);

  ASSERT_TRUE(WaitFor([&] { return host.recvCount.load() >= 5 && self.recvCount.load() >= 5; }))
      << "sent " << host.sentCount.load() << " received " << host.recvCount.load();
  EXPECT_EQ(host.probeResult.load(), kProbeReply);
  EXPECT_EQ(host.replyTtl.load(), 64);  // the hop limit of the reply
  EXPECT_NE(host.replyStampNs.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return peer4.recvCount.load() >= 5; }));
  EXPECT_EQ(view.Timeouts(), 0);
  // The filters keep our own requests to ::1, and the link's neighbour discovery, out.
  EXPECT_EQ(receiver6.Stats().ignored.load(), 0u);
  EXPECT_EQ(receiver4.Stats().ignored.load(), 0u);

  // Linux drops a link's IPv6 addresses when it goes down, unless told to keep them.
  ASSERT_EQ(peer->Exec({"sysctl", "-qw", "net.ipv6.conf.h0.keep_addr_on_down=1"}), 0);
  ASSERT_EQ(peer->Exec({"ip", "link", "set", "h0", "down"}), 0);
  // A run of two means that one lost reply is not enough.
  ASSERT_TRUE(WaitFor([&] { return host.lastOutcome.load() == 0 && host.runLength.load() >= 2; }));
  EXPECT_EQ(host.probeResult.load(), kProbeTimedOut);
  // Counted after the host is down, so the three further replies must arrive during the outage.
  const uint32_t received = self.recvCount.load();
  ASSERT_TRUE(WaitFor([&] { return self.recvCount.load() >= received + 3; }));  // the other still answers

  ASSERT_EQ(peer->Exec({"ip", "link", "set", "h0", "up"}), 0);
  ASSERT_TRUE(WaitFor([&] { return host.lastOutcome.load() == 1 && host.runLength.load() >= 2; }, 30000));
  EXPECT_EQ(host.probeResult.load(), kProbeReply);
}

TEST_P(Ipv6ProbeTest, HopLimitExpiringAtARouterGivesResult4) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p6");
  Netns* router = lab.Add("r6");
  Netns* target = lab.Add("t6");
  ASSERT_TRUE(prober && router && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "2001:db8:62::1/64", *router, "r0", "2001:db8:62::2/64")) << lab.Error();
  ASSERT_TRUE(lab.Link(*router, "r1", "2001:db8:63::1/64", *target, "t0", "2001:db8:63::2/64")) << lab.Error();
  ASSERT_EQ(prober->Exec({"ip", "-6", "route", "add", "2001:db8:63::/64", "via", "2001:db8:62::2"}), 0);
  // The target needs a way back as well, or its echo replies would never reach the prober.
  ASSERT_EQ(target->Exec({"ip", "-6", "route", "add", "2001:db8:62::/64", "via", "2001:db8:63::1"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv6.conf.all.forwarding=1"}), 0);
  // Linux limits how often it sends ICMPv6 errors; zero lifts the limit, so the reports are not
  // held back.
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv6.icmp.ratelimit=0"}), 0);
  HostRecord& host = AddProbed6("2001:db8:63::2");
  StartEngine(*prober);

  // Replies before the rule exists prove the routes work, so what changes later comes from the
  // rule.
  ASSERT_TRUE(WaitFor([&] { return host.recvCount.load() >= 2; }));
  EXPECT_EQ(host.replyTtl.load(), 63);  // routed once

  std::string out;
  // The rule acts before routing: a request arriving with 63 or 64 hops is set to 1, forwarding
  // would bring it to 0, so the router drops it and reports the expiry. Replies have another
  // destination and pass unchanged.
  ASSERT_EQ(router->Exec({"nft",
                          "add table ip6 hwhop { chain pre { type filter hook prerouting priority -300; "
                          "ip6 daddr 2001:db8:63::2 ip6 hoplimit set 1; }; }"},
                         &out),
            0)
      << out;
  const uint32_t received = host.recvCount.load();
  ASSERT_TRUE(WaitFor([&] { return receiver6.Stats().ttlExpired.load() >= 3; }))
      << "reports " << receiver6.Stats().ttlExpired.load() << " ignored " << receiver6.Stats().ignored.load();
  EXPECT_EQ(host.probeResult.load(), kProbeTtlExpired);
  // Allows for one reply that was still under way when the count was taken.
  EXPECT_LE(host.recvCount.load(), received + 1);
  // An expiry report counts as no answer, like a timeout; only probeResult tells them apart.
  EXPECT_EQ(host.lastOutcome.load(), 0);
}

// The name of each case ends the test's name, as in
// BothTransports/Ipv6ProbeTest.HopLimitExpiringAtARouterGivesResult4/raw.
INSTANTIATE_TEST_SUITE_P(BothTransports, Ipv6ProbeTest,
                         ::testing::Values(TransportCase{"raw", IcmpTransportChoice::kRawOnly, IcmpTransport::kRaw},
                                           TransportCase{"ping", IcmpTransportChoice::kDatagramOnly,
                                                         IcmpTransport::kDatagram}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw::test
