// The probe engine against real ICMP: the prober lives in a namespace of its own with
// no default route, linked by veth pairs to namespaces that answer, vanish, or route
// through a router whose nftables rule makes the TTL expire.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/EchoPacket.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

// Waits for cond with a bound only a broken engine misses; true once it holds.
bool WaitFor(const std::function<bool()>& cond, uint32_t boundMs = 15000) {
  for (uint32_t waited = 0; waited < boundMs; waited += 20) {
    if (cond()) return true;
    SleepMs(20);
  }
  return cond();
}

// Stands in for the host list view: counts what it is told and, like OnPingReply,
// ends the outstanding request when a reply is accounted.
class ViewStandIn : public MessageTarget {
 public:
  bool Post(uint32_t message, WPARAM, LPARAM lParam) override {
    std::lock_guard lock(mutex_);
    if (message == WM_PING_REPLY) {
      ++replies;
      HostRecord* h = hostGroups[0]->Slot(static_cast<uint32_t>(lParam));
      if (h != nullptr) h->pendingSince.store(0);
    } else if (message == WM_PING_REPLIES) {
      // The receiver's batches: each queued reply as one WM_PING_REPLY.
      HostGroup& g = *hostGroups[0];
      for (uint32_t n = g.replies.BeginTaking(); n > 0; --n, ++replies) {
        if (HostRecord* h = g.Slot(g.replies.Pop())) h->pendingSince.store(0);
      }
    } else if (message == WM_PING_TIMEOUT) {
      ++timeouts;
    }
    return true;
  }
  LRESULT Send(uint32_t message, WPARAM, LPARAM) override {
    std::lock_guard lock(mutex_);
    if (message == WM_PASS_BEGIN) return hostGroups[0]->paused.load() != 0 ? -1 : 0;
    return 0;
  }
  int Replies() {
    std::lock_guard lock(mutex_);
    return replies;
  }
  int Timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts;
  }

 private:
  std::mutex mutex_;
  int replies = 0;
  int timeouts = 0;
};

class ProbeIcmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    hostGroups[0]->window.store(&view);
  }
  void TearDown() override {
    StopEngine();
    DestroyGroups();
  }
  HostRecord& AddProbed(const char* address, uint32_t interval = 200, uint32_t timeout = 600) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(Ip(address));
    h->interval = interval;
    h->timeout = timeout;
    return *h;
  }
  // Opens the socket inside the prober's namespace, then starts the receiver and,
  // last, the probe worker, as the program does.
  void StartEngine(Netns& prober) {
    {
      auto inside = prober.Enter();
      ASSERT_TRUE(inside->ok());
      ASSERT_EQ(socket.Open(), kIcmpOpened) << socket.ErrorText();
    }
    receiver.Resume();
    sender.Resume();
    hostGroups[0]->paused.store(0);
  }
  void StopEngine() {
    sender.Stop();
    receiver.Stop();
    sender.Join();
    receiver.Join();
  }
  ViewStandIn view;
  IcmpSocket socket;
  CPingReceiver receiver{socket};
  CPingSender sender{socket};
  NetnsLab lab;
};

TEST_F(ProbeIcmpTest, AnsweringHostThenItsLinkIsTakenAway) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.77.1.1/24", *peer, "h0", "10.77.1.2/24")) << lab.Error();
  HostRecord& host = AddProbed("10.77.1.2");
  HostRecord& self = AddProbed("127.0.0.1");
  StartEngine(*prober);

  ASSERT_TRUE(WaitFor([&] { return host.recvCount.load() >= 5 && self.recvCount.load() >= 5; }))
      << "sent " << host.sentCount.load() << " received " << host.recvCount.load();
  EXPECT_EQ(host.probeResult.load(), kProbeReply);
  EXPECT_EQ(host.replyTtl.load(), 64);
  EXPECT_EQ(view.Timeouts(), 0);
  // The filter keeps our own echo requests to 127.0.0.1 out of the receiver: every
  // datagram it read was a reply it accepted.
  EXPECT_EQ(receiver.Stats().ignored.load(), 0u);
  EXPECT_GE(socket.ReceiveBufferBytes(), kIcmpBufferBytes);
  EXPECT_EQ(socket.KernelDrops(), 0u);
  // A large table gets room for every host's reply, forced past rmem_max as root, and
  // a smaller one later does not take it away.
  socket.SizeBuffersFor(30000);
  EXPECT_GE(socket.ReceiveBufferBytes(), 30000 * kIcmpBufferBytesPerHost);
  EXPECT_GE(socket.SendBufferBytes(), 30000 * kIcmpBufferBytesPerHost);
  socket.SizeBuffersFor(3);
  EXPECT_GE(socket.ReceiveBufferBytes(), 30000 * kIcmpBufferBytesPerHost);

  ASSERT_EQ(peer->Exec({"ip", "link", "set", "h0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return view.Timeouts() >= 2; }));
  uint32_t received = host.recvCount.load();
  ASSERT_TRUE(WaitFor([&] { return view.Timeouts() >= 4; }));
  EXPECT_LE(host.recvCount.load(), received + 1);  // at most one reply was in flight
  EXPECT_EQ(host.probeResult.load(), kProbeTimedOut);
  EXPECT_EQ(host.lastOutcome.load(), 0);
  EXPECT_GE(self.recvCount.load(), 5u);  // the other host still answers
}

TEST_F(ProbeIcmpTest, TtlExpiringAtARouterGivesResult4) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p");
  Netns* router = lab.Add("r");
  Netns* target = lab.Add("t");
  ASSERT_TRUE(prober && router && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.77.2.1/24", *router, "r0", "10.77.2.2/24")) << lab.Error();
  ASSERT_TRUE(lab.Link(*router, "r1", "10.77.3.1/24", *target, "t0", "10.77.3.2/24")) << lab.Error();
  ASSERT_EQ(prober->Exec({"ip", "route", "add", "10.77.3.0/24", "via", "10.77.2.2"}), 0);
  ASSERT_EQ(target->Exec({"ip", "route", "add", "10.77.2.0/24", "via", "10.77.3.1"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0"}), 0);
  HostRecord& host = AddProbed("10.77.3.2");
  StartEngine(*prober);

  // Routed once: the reply comes back one hop shorter.
  ASSERT_TRUE(WaitFor([&] { return host.recvCount.load() >= 2; }));
  EXPECT_EQ(host.replyTtl.load(), 63);

  std::string out;
  ASSERT_EQ(router->Exec({"nft",
                          "add table ip hwttl { chain pre { type filter hook prerouting priority -300; "
                          "ip daddr 10.77.3.2 ip ttl set 1; }; }"},
                         &out),
            0)
      << out;
  uint32_t received = host.recvCount.load();
  ASSERT_TRUE(WaitFor([&] { return receiver.Stats().ttlExpired.load() >= 3; }))
      << "ttl reports " << receiver.Stats().ttlExpired.load();
  EXPECT_EQ(host.probeResult.load(), kProbeTtlExpired);
  EXPECT_LE(host.recvCount.load(), received + 1);
  EXPECT_EQ(host.lastOutcome.load(), 0);
  EXPECT_GE(host.runLength.load(), 2u);  // consecutive losses
}

TEST_F(ProbeIcmpTest, HostMonitorAccountsRealReplies) {
  HW_REQUIRE_ROOT();
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.77.4.1/24", *peer, "h0", "10.77.4.2/24")) << lab.Error();
  HostRecord& host = AddProbed("10.77.4.2", 100, 1000);
  HostMonitor monitor(0, nullptr, nullptr);
  StdMessageLoop loop(&monitor);
  std::thread windowThread([&] { loop.Run(); });
  hostGroups[0]->window.store(&loop);
  StartEngine(*prober);

  // Replies accounted by the monitor end each request, so the host is probed at its
  // interval and nothing is lost.
  bool ok = WaitFor([&] { return host.sentCount.load() >= 15; });
  StopEngine();
  loop.Quit();
  windowThread.join();
  ASSERT_TRUE(ok) << "sent " << host.sentCount.load();
  EXPECT_GE(host.recvCount.load() + 1, host.sentCount.load());
  EXPECT_NE(host.rttMin, kRttNone);
  EXPECT_LT(host.rttMax, 1000u);
  EXPECT_EQ(host.probeResult.load(), kProbeReply);
  hostGroups[0]->window.store(&view);
}

// An echo request of this process with the given sequence, data padded to `data` bytes.
std::vector<uint8_t> EchoRequest(uint16_t sequence, uint32_t processId, size_t data) {
  std::vector<uint8_t> bytes(kEchoHeaderSize + data, 0);
  bytes[0] = kIcmpEchoRequest;
  bytes[6] = static_cast<uint8_t>(sequence);
  bytes[7] = static_cast<uint8_t>(sequence >> 8);
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(processId >> (8 * i));
  for (size_t i = 12; i < kEchoMinimum; ++i) bytes[i] = static_cast<uint8_t>(sequence * 7 + i);
  uint16_t sum = InternetChecksum(bytes.data(), bytes.size());
  bytes[2] = static_cast<uint8_t>(sum);
  bytes[3] = static_cast<uint8_t>(sum >> 8);
  return bytes;
}

// A burst of replies queued on either transport is read in batches: every reply once,
// in the order the requests went out; a reply larger than a slot comes cut to it but
// still parses as the echo reply it is.
TEST(IcmpSocketBatch, BurstOfRepliesIsReadCompletelyAndInOrder) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* ns = lab.Add("b");
  ASSERT_TRUE(ns) << lab.Error();
  ASSERT_EQ(ns->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  constexpr uint16_t kBurst = 300;  // several whole batches and a part
  const uint16_t kLarge = kBurst;   // the last request: a reply past the slot
  for (IcmpTransportChoice choice : {IcmpTransportChoice::kRawOnly, IcmpTransportChoice::kDatagramOnly}) {
    SCOPED_TRACE(choice == IcmpTransportChoice::kRawOnly ? "raw" : "datagram");
    IcmpSocket socket;
    {
      auto inside = ns->Enter();
      ASSERT_TRUE(inside->ok());
      ASSERT_EQ(socket.Open(choice), kIcmpOpened) << socket.ErrorText();
    }
    const uint32_t loopback = Ip("127.0.0.1");
    for (uint16_t seq = 0; seq <= kBurst; ++seq) {
      std::vector<uint8_t> request = EchoRequest(seq, socket.ProcessId(), seq == kLarge ? 1400 : 56);
      ASSERT_EQ(socket.SendTo(request.data(), request.size(), loopback), static_cast<long>(request.size()));
    }
    std::vector<uint16_t> read;
    int largest = 0, timeouts = 0;
    bool largeTruncated = false;
    IcmpBatchMessage batch[kIcmpBatchMessages];
    while (read.size() <= kBurst && timeouts < 3) {
      int n = socket.ReceiveBatch(batch, kIcmpBatchMessages);
      ASSERT_GE(n, 0);
      ASSERT_LE(n, static_cast<int>(kIcmpBatchMessages));
      if (n == 0) ++timeouts;
      largest = std::max(largest, n);
      for (int i = 0; i < n; ++i) {
        ParsedDatagram d = ParseReceived(batch[i].data, batch[i].length, batch[i].info);
        ASSERT_EQ(d.kind, kDatagramEchoReply) << "message " << read.size();
        ASSERT_TRUE(batch[i].info.hasKernelTime);
        EXPECT_EQ(std::memcmp(d.signature + 4, EchoRequest(d.sequence, 0, 12).data() + 12, 8), 0);
        EXPECT_EQ(batch[i].truncated, d.sequence == kLarge) << d.sequence;
        if (d.sequence == kLarge) {
          largeTruncated = batch[i].truncated;
          EXPECT_EQ(batch[i].length, kIcmpBatchSlotBytes);
        }
        read.push_back(d.sequence);
      }
    }
    ASSERT_EQ(read.size(), kBurst + 1u);
    for (uint16_t seq = 0; seq <= kBurst; ++seq) ASSERT_EQ(read[seq], seq);
    EXPECT_TRUE(largeTruncated);
    EXPECT_EQ(largest, static_cast<int>(kIcmpBatchMessages));  // the burst was queued whole
    EXPECT_EQ(socket.KernelDrops(), 0u);
    IcmpBatchMessage none[1];
    EXPECT_EQ(socket.ReceiveBatch(none, 1, false), 0);  // nothing more, nothing twice
  }
}

// A pass sends faster than a slow reader takes the replies off a small receive queue:
// the pass waits for room, so the kernel drops none, whichever the transport.
TEST(ProbePassRoom, SendsWaitForASlowReaderAndNoReplyIsDropped) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* ns = lab.Add("r");
  ASSERT_TRUE(ns) << lab.Error();
  ASSERT_EQ(ns->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  constexpr uint32_t kHosts = 600;  // many times what the queue below holds
  for (IcmpTransportChoice choice : {IcmpTransportChoice::kRawOnly, IcmpTransportChoice::kDatagramOnly}) {
    SCOPED_TRACE(choice == IcmpTransportChoice::kRawOnly ? "raw" : "datagram");
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    ViewStandIn view;
    hostGroups[0]->window.store(&view);
    hostGroups[0]->paused.store(0);
    // Interval 50: the table's rate lets one pass send to every host.
    for (uint32_t i = 0; i < kHosts; ++i) {
      HostRecord* h = AddHost(0);
      h->ipAddress.store(htonl(0x7F000001u + i));
      h->interval = 50;
      h->timeout = 60000;
    }
    IcmpSocket socket;
    {
      auto inside = ns->Enter();
      ASSERT_TRUE(inside->ok());
      ASSERT_EQ(socket.Open(choice), kIcmpOpened) << socket.ErrorText();
    }
    socket.LimitBuffers(16384);
    CPingSender sender(socket);
    // Only a stalled reader makes a pass give up; this one is merely slow.
    sender.SetRoomWaitLimitMs(10000);
    std::atomic<uint32_t> read{0};
    std::thread reader([&] {
      IcmpBatchMessage batch[4];
      for (int idle = 0; read.load() < kHosts && idle < 3;) {
        int n = socket.ReceiveBatch(batch, 4);
        idle = n > 0 ? 0 : idle + 1;
        for (int i = 0; i < n; ++i) {
          if (ParseReceived(batch[i].data, batch[i].length, batch[i].info).kind == kDatagramEchoReply) ++read;
        }
        SleepMs(1);  // about 4 replies a millisecond: far slower than the sends
      }
    });
    EXPECT_EQ(sender.ProbePass(*hostGroups[0], 0, GetTickCount()), kPassDone);
    reader.join();
    EXPECT_EQ(sender.FailedSends(), 0u);
    EXPECT_EQ(read.load(), kHosts);
    EXPECT_EQ(socket.KernelDrops(), 0u);
    EXPECT_GT(sender.RoomWaits(), 0u);
    EXPECT_EQ(sender.RoomWaitsGivenUp(), 0u);
    hostGroups[0]->window.store(nullptr);
  }
  DestroyGroups();
}

TEST(IcmpSocketOpen, WithoutPermissionSaysWhy) {
  HW_REQUIRE_ROOT();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user without CAP_NET_RAW, in a namespace whose ping sockets are closed (as in
    // every new one).
    if (unshare(CLONE_NEWNET) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    IcmpSocket s;
    int rc = s.Open();
    std::string text = std::to_string(rc) + "|" + s.ErrorText();
    ssize_t w = write(fds[1], text.data(), text.size());
    _exit(w > 0 ? 0 : 3);
  }
  close(fds[1]);
  char buf[256] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  const std::string said(buf, static_cast<size_t>(n));
  EXPECT_EQ(said.rfind(std::to_string(kIcmpNoPermission) + "|no ICMP socket, so no host is probed: the raw socket "
                                                           "refused (Operation not permitted): it needs root or "
                                                           "CAP_NET_RAW; the ping socket refused",
                       0),
            0u)
      << said;
}

}  // namespace
}  // namespace hw::test
