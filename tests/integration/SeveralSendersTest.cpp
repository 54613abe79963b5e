// Several senders against real ICMP: three sockets of one transport in the prober's
// namespace, each with its receiver. Every raw socket is offered every reply of the
// namespace; its filter passes only its own sender's, so each reply is read once, by
// the receiver of the socket whose request it answers, and accounted once.
#include <arpa/inet.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "core/HostGroup.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

constexpr int kSenders = 3;
constexpr int kHosts = 300;

bool WaitFor(const std::function<bool()>& cond, uint32_t boundMs = 20000) {
  for (uint32_t waited = 0; waited < boundMs; waited += 20) {
    if (cond()) return true;
    SleepMs(20);
  }
  return cond();
}

class SeveralSendersTest : public ::testing::TestWithParam<IcmpTransportChoice> {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  }
  void TearDown() override { DestroyGroups(); }
};

TEST_P(SeveralSendersTest, EachReplyIsReadByItsOwnSendersReceiverAndCountedOnce) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.79.1.1/24", *peer, "h0", "10.79.1.2/24")) << lab.Error();
  // The hosts: a /23 answered by the peer's own kernel.
  ASSERT_EQ(peer->Exec({"ip", "route", "add", "local", "10.79.2.0/23", "dev", "lo"}), 0);
  ASSERT_EQ(prober->Exec({"ip", "route", "add", "10.79.2.0/23", "via", "10.79.1.2"}), 0);
  ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);

  std::array<IcmpSocket, kSenders> sockets;
  {
    auto inside = prober->Enter();
    ASSERT_TRUE(inside->ok());
    for (int k = 0; k < kSenders; ++k) {
      sockets[k].SetIdentifier(static_cast<uint16_t>(k));
      ASSERT_EQ(sockets[k].Open(GetParam()), kIcmpOpened) << sockets[k].ErrorText();
    }
  }
  CPingSender sender(sockets[0]);
  std::vector<std::unique_ptr<CPingReceiver>> receivers;
  receivers.push_back(std::make_unique<CPingReceiver>(sockets[0]));
  for (int k = 1; k < kSenders; ++k) {
    sender.AddSender(sockets[k], nullptr);
    receivers.push_back(std::make_unique<CPingReceiver>(sockets[k], static_cast<uint32_t>(k)));
  }
  sender.UseSenders(kSenders);
  for (int k = 1; k < kSenders; ++k) EXPECT_TRUE(sockets[k].Receiving());

  std::vector<HostRecord*> hosts;
  for (int i = 0; i < kHosts; ++i) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(htonl(0x0A4F0201u + static_cast<uint32_t>(i)));  // 10.79.2.1 upwards
    h->interval = 100;
    h->timeout = 1000;
    hosts.push_back(h);
  }
  HostMonitor monitor(0, nullptr, nullptr);
  StdMessageLoop loop(&monitor);
  std::thread windowThread([&] { loop.Run(); });
  hostGroups[0]->window.store(&loop);
  for (auto& r : receivers) r->Resume();
  sender.Resume();
  hostGroups[0]->paused.store(0);

  bool ok = WaitFor([&] {
    for (HostRecord* h : hosts) {
      if (h->recvCount.load() < 10) return false;
    }
    return true;
  });
  hostGroups[0]->paused.store(1);
  sender.Stop();
  sender.Join();
  SleepMs(300);  // the last replies come in and are accounted
  for (auto& r : receivers) r->Stop();
  for (auto& r : receivers) r->Join();
  loop.Quit();
  windowThread.join();
  ASSERT_TRUE(ok) << "not every host was answered ten times";

  uint64_t received = 0;
  for (HostRecord* h : hosts) {
    EXPECT_LE(h->recvCount.load(), h->sentCount.load());
    EXPECT_GE(h->recvCount.load() + 1, h->sentCount.load()) << "a reply was lost";
    received += h->recvCount.load();
  }
  uint64_t read = 0;
  for (int k = 0; k < kSenders; ++k) {
    const auto& stats = receivers[k]->Stats();
    EXPECT_GT(stats.replies.load(), 0u) << "sender " << k << " got no reply";
    // The filters keep the other senders' replies out of each socket.
    EXPECT_EQ(stats.ignored.load(), 0u) << "sender " << k;
    read += stats.replies.load();
  }
  EXPECT_EQ(read, received);
  EXPECT_EQ(sender.Senders(), static_cast<uint32_t>(kSenders));
  hostGroups[0]->window.store(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, SeveralSendersTest,
                         ::testing::Values(IcmpTransportChoice::kRawOnly, IcmpTransportChoice::kDatagramOnly),
                         [](const auto& info) {
                           return info.param == IcmpTransportChoice::kRawOnly ? "Raw" : "PingSocket";
                         });

}  // namespace
}  // namespace hw::test
