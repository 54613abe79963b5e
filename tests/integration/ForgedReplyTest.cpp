// A stranger on the network against the prober: forged echo replies and time-exceeded
// reports sent from a neighbour namespace with everything of the request in them (as
// one who sees the requests or guesses the bytes would send them), and a flood of
// other programs' ICMP. The prober lives in a namespace without a default route.
#include <arpa/inet.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/IcmpFlood.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

bool WaitFor(const std::function<bool()>& cond, uint32_t boundMs = 15000) {
  for (uint32_t waited = 0; waited < boundMs; waited += 20) {
    if (cond()) return true;
    SleepMs(20);
  }
  return cond();
}

// Stands in for the host list view: an accounted reply ends the outstanding request.
class ViewStandIn : public MessageTarget {
 public:
  bool Post(uint32_t message, WPARAM, LPARAM lParam) override {
    std::lock_guard lock(mutex_);
    HostRecord* h = hostGroups[0]->Slot(static_cast<uint32_t>(lParam));
    if (message == WM_PING_REPLY && h != nullptr) h->pendingSince.store(0);
    // The receiver's batches: each queued reply as one WM_PING_REPLY.
    for (uint32_t n = message == WM_PING_REPLIES ? hostGroups[0]->replies.BeginTaking() : 0; n > 0; --n) {
      if (HostRecord* r = hostGroups[0]->Slot(hostGroups[0]->replies.Pop())) r->pendingSince.store(0);
    }
    if (message == WM_PING_TIMEOUT) ++timeouts_[static_cast<uint32_t>(lParam)];
    return true;
  }
  LRESULT Send(uint32_t message, WPARAM, LPARAM) override {
    return message == WM_PASS_BEGIN && hostGroups[0]->paused.load() != 0 ? -1 : 0;
  }
  int Timeouts(uint32_t slot) {
    std::lock_guard lock(mutex_);
    return timeouts_[slot];
  }

 private:
  std::mutex mutex_;
  int timeouts_[16] = {};
};

class ForgedReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    hostGroups[0]->window.store(&view);
  }
  void TearDown() override {
    sender.Stop();
    receiver.Stop();
    sender.Join();
    receiver.Join();
    if (attackerFd >= 0) close(attackerFd);
    DestroyGroups();
  }
  // The prober 10.79.1.1 with its hosts' namespace behind p0 and the stranger
  // 10.79.2.2 behind p1.
  void BuildLab() {
    prober = lab.Add("p");
    peer = lab.Add("h");
    attacker = lab.Add("a");
    ASSERT_TRUE(prober && peer && attacker) << lab.Error();
    ASSERT_TRUE(lab.Link(*prober, "p0", "10.79.1.1/24", *peer, "h0", "10.79.1.2/24")) << lab.Error();
    ASSERT_TRUE(lab.Link(*prober, "p1", "10.79.2.1/24", *attacker, "a0", "10.79.2.2/24")) << lab.Error();
    attackerFd = OpenRawIcmpIn(*attacker);
    ASSERT_GE(attackerFd, 0);
  }
  HostRecord& AddProbed(const char* address) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(Ip(address));
    h->interval = 200;
    h->timeout = 600;
    return *h;
  }
  void StartEngine() {
    {
      auto inside = prober->Enter();
      ASSERT_TRUE(inside->ok());
      ASSERT_EQ(socket.Open(), kIcmpOpened) << socket.ErrorText();
    }
    receiver.Resume();
    sender.Resume();
    hostGroups[0]->paused.store(0);
  }
  // Echo header and signature of the host's request as they stand now.
  static std::vector<uint8_t> RequestOf(const HostRecord& h) {
    std::vector<uint8_t> request(kEchoMinimum);
    StoreHeader(h.echoHeader.load(), request.data());
    for (size_t i = 0; i < kSignatureSize; ++i) request[kEchoHeaderSize + i] = h.signature[i].load();
    return request;
  }
  // A time-exceeded report quoting `request` as sent to `to`.
  std::vector<uint8_t> ReportAbout(const std::vector<uint8_t>& request, uint32_t to) {
    std::vector<uint8_t> icmp = {kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 40, 0, 0, 0, 0, 1, 1, 0, 0};
    uint32_t from = Ip("10.79.1.1");
    icmp.insert(icmp.end(), reinterpret_cast<uint8_t*>(&from), reinterpret_cast<uint8_t*>(&from) + 4);
    icmp.insert(icmp.end(), reinterpret_cast<uint8_t*>(&to), reinterpret_cast<uint8_t*>(&to) + 4);
    icmp.insert(icmp.end(), request.begin(), request.end());
    return WithChecksum(icmp);
  }

  ViewStandIn view;
  IcmpSocket socket;
  CPingReceiver receiver{socket};
  CPingSender sender{socket};
  NetnsLab lab;
  Netns* prober = nullptr;
  Netns* peer = nullptr;
  Netns* attacker = nullptr;
  int attackerFd = -1;
};

TEST_F(ForgedReplyTest, RepliesAndReportsFromAStrangerAreIgnored) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(BuildLab());
  HostRecord& answering = AddProbed("10.79.1.2");
  HostRecord& silent = AddProbed("10.79.1.9");  // nobody has this address: always down
  StartEngine();
  ASSERT_TRUE(WaitFor([&] { return answering.recvCount.load() >= 3; }));

  // Every outstanding request of the silent host gets, for a second each, two reports
  // (one about a request to the stranger's address, one about the silent host with
  // other random bytes), then a reply from the stranger's address with the request's
  // own bytes.
  const uint32_t proberAddress = Ip("10.79.2.1");
  int forged = 0;
  for (int i = 0; i < 800; ++i) {
    if (silent.pendingSince.load() != 0) {
      std::vector<uint8_t> request = RequestOf(silent);
      if (i < 400) {
        std::vector<uint8_t> otherBytes = request;
        otherBytes[kEchoMinimum - 1] ^= 0x5A;
        forged += SendIcmp(attackerFd, proberAddress, ReportAbout(request, Ip("10.79.2.2")));
        forged += SendIcmp(attackerFd, proberAddress, ReportAbout(otherBytes, Ip("10.79.1.9")));
      } else {
        std::vector<uint8_t> reply = request;
        reply[0] = kIcmpEchoReply;
        forged += SendIcmp(attackerFd, proberAddress, WithChecksum(reply));
      }
    }
    SleepMs(2);
  }
  uint32_t answered = answering.recvCount.load();
  EXPECT_EQ(silent.recvCount.load(), 0u) << "a forged reply made the silent host look up";
  EXPECT_GT(forged, 300);
  EXPECT_EQ(receiver.Stats().ttlExpired.load(), 0u) << "a forged report counted as a loss";
  EXPECT_GE(view.Timeouts(1), 2);  // it stays down
  // The real replies still count.
  EXPECT_TRUE(WaitFor([&] { return answering.recvCount.load() >= answered + 3; }));
  EXPECT_EQ(view.Timeouts(0), 0);
}

TEST_F(ForgedReplyTest, AFloodOfForeignIcmpNeverReachesTheReceiver) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(BuildLab());
  std::vector<HostRecord*> hosts;
  for (int i = 0; i < 8; ++i) {
    std::string address = "10.79.1." + std::to_string(10 + i);
    ASSERT_EQ(peer->Exec({"ip", "addr", "add", address + "/24", "dev", "h0"}), 0);
    hosts.push_back(&AddProbed(address.c_str()));
  }
  StartEngine();
  EXPECT_TRUE(socket.KernelFilter());
  ASSERT_TRUE(WaitFor([&] {
    for (HostRecord* h : hosts)
      if (h->recvCount.load() < 2) return false;
    return true;
  }));
  uint64_t read0 = receiver.Stats().datagrams.load();
  uint64_t replies0 = receiver.Stats().replies.load();
  std::string before;
  ASSERT_EQ(prober->Exec({"cat", "/sys/class/net/p1/statistics/rx_packets"}, &before), 0);

  // Three seconds at a bounded 20 000 datagrams a second: other programs' echo replies
  // in our identifier and slot range, unreachable and time-exceeded reports.
  uint64_t sent = SendPaced(attackerFd, Ip("10.79.2.1"), ForeignIcmp(8, socket.ProcessId()), 20000, 3.0);
  SleepMs(700);
  std::string after;
  ASSERT_EQ(prober->Exec({"cat", "/sys/class/net/p1/statistics/rx_packets"}, &after), 0);
  ASSERT_GT(sent, 40000u);
  EXPECT_GE(std::stoull(after) - std::stoull(before), sent * 9 / 10) << "the flood did not arrive";
  // Everything the receiver read was a reply it accepted.
  uint64_t read = receiver.Stats().datagrams.load() - read0;
  EXPECT_EQ(read, receiver.Stats().replies.load() - replies0);
  EXPECT_EQ(receiver.Stats().ignored.load(), 0u);
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(view.Timeouts(static_cast<uint32_t>(i)), 0) << "host " << i;
    EXPECT_GE(hosts[i]->recvCount.load(), 12u) << "host " << i;
  }
}

}  // namespace
}  // namespace hw::test
