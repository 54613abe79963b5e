// The probe engine over the ping socket, as a user without any privilege runs it: the
// socket is opened by a thread that has entered the prober's namespace (whose
// net.ipv4.ping_group_range the test opens) and become uid 65534 with no capabilities.
// Hosts answer, vanish, or sit behind a router whose nftables rule makes the TTL expire.
#include <arpa/inet.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/IcmpRights.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

bool WaitFor(const std::function<bool()>& cond, uint32_t boundMs = 20000) {
  for (uint32_t waited = 0; waited < boundMs; waited += 20) {
    if (cond()) return true;
    SleepMs(20);
  }
  return cond();
}

// The host list as the window thread leaves it: each row's state image and figures,
// copied on the window thread so that the test reads them under a lock.
class RowsStandIn : public HostRows {
 public:
  struct Row {
    int image = -1;
    uint32_t recvCount = 0;
    uint32_t rttMin = kRttNone;
    uint32_t rttMax = 0;
    uint32_t rttAvg = 0;
  };
  void RefreshRow(int row) override { Copy(row); }
  void RefreshAddressColumn(int) override {}
  void SetRowImage(int row, int image) override {
    std::lock_guard lock(mutex_);
    rows_[row].image = image;
  }
  Row Get(int row) {
    std::lock_guard lock(mutex_);
    return rows_[row];
  }

 private:
  void Copy(int row) {
    HostRecord* h = hostGroups[0]->Slot(RowToSlot[row]);
    std::lock_guard lock(mutex_);
    rows_[row].recvCount = h->recvCount.load();
    rows_[row].rttMin = h->rttMin;
    rows_[row].rttMax = h->rttMax;
    rows_[row].rttAvg = h->rttAvg;
  }
  std::mutex mutex_;
  Row rows_[4];
};

class PingSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    hostGroups[0]->window.store(&loop);
  }
  void TearDown() override {
    sender.Stop();
    receiver.Stop();
    sender.Join();
    receiver.Join();
    loop.Quit();
    if (windowThread.joinable()) windowThread.join();
    DestroyGroups();
  }
  HostRecord& AddProbed(const char* address, uint32_t interval = 100, uint32_t timeout = 500) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(inet_addr(address));
    h->interval = interval;
    h->timeout = timeout;
    return *h;
  }
  // Opens ping sockets to every group of the prober's namespace, opens the socket there
  // as nobody, then starts the window thread, the receiver and last the probe worker.
  void StartAsNobody(Netns& prober) {
    ASSERT_EQ(prober.Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    int opened = 1;
    bool nobody = false;
    std::thread opener([&] {
      auto inside = prober.Enter();
      if (!inside->ok() || !BecomeNobodyThread()) return;
      nobody = true;
      opened = socket.Open();
    });
    opener.join();
    ASSERT_TRUE(nobody) << "could not enter the namespace as uid 65534";
    ASSERT_EQ(opened, kIcmpOpened) << socket.ErrorText();
    ASSERT_EQ(socket.Transport(), IcmpTransport::kDatagram);
    EXPECT_NE(socket.RawStatus().find("needs root or CAP_NET_RAW"), std::string::npos) << socket.RawStatus();
    EXPECT_EQ(socket.DatagramStatus(), "open");
    EXPECT_NE(socket.KernelIdentifier(), 0);
    windowThread = std::thread([this] { loop.Run(); });
    receiver.Resume();
    sender.Resume();
    hostGroups[0]->paused.store(0);
  }

  RowsStandIn rows;
  HostMonitor monitor{0, &rows, nullptr};
  StdMessageLoop loop{&monitor};
  std::thread windowThread;
  IcmpSocket socket;
  CPingReceiver receiver{socket};
  CPingSender sender{socket};
  NetnsLab lab;
};

TEST_F(PingSocketTest, AnsweringHostIsUpWithItsFiguresThenItsLinkIsTakenAway) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.77.5.1/24", *peer, "h0", "10.77.5.2/24")) << lab.Error();
  HostRecord& host = AddProbed("10.77.5.2");
  HostRecord& self = AddProbed("127.0.0.1");
  StartAsNobody(*prober);

  ASSERT_TRUE(WaitFor([&] { return rows.Get(0).image == kStateUp && rows.Get(0).recvCount >= 5; }))
      << "sent " << host.sentCount.load() << " received " << host.recvCount.load() << " image " << rows.Get(0).image;
  RowsStandIn::Row up = rows.Get(0);
  EXPECT_NE(up.rttMin, kRttNone);
  EXPECT_LE(up.rttMin, up.rttAvg);
  EXPECT_LE(up.rttAvg, up.rttMax);
  EXPECT_LT(up.rttMax, 500u);
  EXPECT_EQ(host.replyTtl.load(), 64);  // from IP_TTL beside the message
  EXPECT_EQ(host.probeResult.load(), kProbeReply);
  EXPECT_TRUE(WaitFor([&] { return rows.Get(1).image == kStateUp; })) << "loopback, image " << rows.Get(1).image;
  // Only our replies reach the receiver, and none was dropped for want of room.
  EXPECT_EQ(receiver.Stats().ignored.load(), 0u);
  EXPECT_GT(socket.ReceiveBufferBytes(), 0);
  EXPECT_EQ(socket.KernelDrops(), 0u);

  ASSERT_EQ(peer->Exec({"ip", "link", "set", "h0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return rows.Get(0).image == kStateDown; })) << "image " << rows.Get(0).image;
  EXPECT_EQ(host.probeResult.load(), kProbeTimedOut);
  EXPECT_EQ(rows.Get(1).image, kStateUp);  // the other host still answers
  EXPECT_GE(self.recvCount.load(), 5u);
}

TEST_F(PingSocketTest, TtlExpiringAtARouterGivesResult4FromTheErrorQueue) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p");
  Netns* router = lab.Add("r");
  Netns* target = lab.Add("t");
  ASSERT_TRUE(prober && router && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.77.6.1/24", *router, "r0", "10.77.6.2/24")) << lab.Error();
  ASSERT_TRUE(lab.Link(*router, "r1", "10.77.7.1/24", *target, "t0", "10.77.7.2/24")) << lab.Error();
  ASSERT_EQ(prober->Exec({"ip", "route", "add", "10.77.7.0/24", "via", "10.77.6.2"}), 0);
  ASSERT_EQ(target->Exec({"ip", "route", "add", "10.77.6.0/24", "via", "10.77.7.1"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0"}), 0);
  HostRecord& host = AddProbed("10.77.7.2", 200, 600);
  StartAsNobody(*prober);

  // Routed once: the reply comes back one hop shorter.
  ASSERT_TRUE(WaitFor([&] { return host.recvCount.load() >= 2; }));
  EXPECT_EQ(host.replyTtl.load(), 63);

  std::string out;
  ASSERT_EQ(router->Exec({"nft",
                          "add table ip hwttl { chain pre { type filter hook prerouting priority -300; "
                          "ip daddr 10.77.7.2 ip ttl set 1; }; }"},
                         &out),
            0)
      << out;
  uint32_t received = host.recvCount.load();
  ASSERT_TRUE(WaitFor([&] { return receiver.Stats().ttlExpired.load() >= 3; }))
      << "ttl reports " << receiver.Stats().ttlExpired.load() << ", ignored " << receiver.Stats().ignored.load();
  EXPECT_EQ(host.probeResult.load(), kProbeTtlExpired);
  EXPECT_LE(host.recvCount.load(), received + 1);
  EXPECT_EQ(host.lastOutcome.load(), 0);
  EXPECT_GE(host.runLength.load(), 2u);  // consecutive losses
}

// Without CAP_NET_RAW and with ping sockets closed (as in every new namespace), nothing
// opens, and the text says what each socket answered and how to allow one.
TEST(PingSocketOpen, NeitherSocketSaysWhyAndHowToAllowOne) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* closed = lab.Add("c");
  ASSERT_TRUE(closed) << lab.Error();
  IcmpSocket s;
  int rc = 0;
  bool nobody = false;
  IcmpTransportCheck check;
  std::thread opener([&] {
    auto inside = closed->Enter();
    if (!inside->ok() || !BecomeNobodyThread()) return;
    nobody = true;
    rc = s.Open();
    check = CheckIcmpTransports();
  });
  opener.join();
  ASSERT_TRUE(nobody);
  EXPECT_EQ(rc, kIcmpNoPermission);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Transport(), IcmpTransport::kNone);
  const std::string text = s.ErrorText();
  for (const char* part :
       {"no ICMP socket, so no host is probed", "needs root or CAP_NET_RAW", "net.ipv4.ping_group_range (\"1 0\")",
        "sysctl -w net.ipv4.ping_group_range=", "setcap cap_net_raw+ep /"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  }
  EXPECT_FALSE(check.rawOpens);
  EXPECT_FALSE(check.datagramOpens);
  EXPECT_EQ(check.rawStatus, s.RawStatus());
  EXPECT_EQ(check.datagramStatus, s.DatagramStatus());
  EXPECT_EQ(check.errorText, text);
  // A send without a socket fails and is counted; nothing goes out.
  uint8_t request[20] = {8};
  EXPECT_EQ(s.SendTo(request, sizeof request, inet_addr("127.0.0.1")), -1);
  EXPECT_EQ(s.SendFailures(), 1u);
}

}  // namespace
}  // namespace hw::test
