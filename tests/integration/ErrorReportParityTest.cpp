// Both transports under ICMP error reports: three hosts probed together, one that
// answers, one behind a routing loop (its requests expire their TTL), one whose router
// reports it unreachable. The ping socket hands the reports over through its error
// queue and fails a later send with a report's error; it must still give what the raw
// socket gives: the same requests sent, the same results, and no busy receiver.
#include <arpa/inet.h>
#include <sys/resource.h>

#include <mutex>
#include <string>
#include <thread>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

constexpr int kHosts = 3;
constexpr const char* kAddresses[kHosts] = {"10.78.1.2", "10.78.3.9", "10.78.4.9"};
constexpr uint32_t kRunMs = 6000;

// Counts each probe outcome the window thread accounts, per host.
class OutcomeRows : public HostRows {
 public:
  struct Counts {
    uint32_t replies = 0, timeouts = 0, ttlExpired = 0;
  };
  void RefreshRow(int row) override {
    HostRecord* h = hostGroups[0]->Slot(RowToSlot[row]);
    std::lock_guard lock(mutex_);
    switch (h->probeResult.load()) {
      case kProbeReply:
        ++counts_[row].replies;
        break;
      case kProbeTimedOut:
        ++counts_[row].timeouts;
        break;
      case kProbeTtlExpired:
        ++counts_[row].ttlExpired;
        break;
      default:
        break;
    }
  }
  void RefreshAddressColumn(int) override {}
  void SetRowImage(int, int) override {}
  Counts Get(int row) {
    std::lock_guard lock(mutex_);
    return counts_[row];
  }

 private:
  std::mutex mutex_;
  Counts counts_[kHosts];
};

struct RunFigures {
  uint32_t sent[kHosts] = {};
  OutcomeRows::Counts outcome[kHosts];
  uint64_t sendFailures = 0;
  double cpuSeconds = 0;
};

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The lab: prober p -- router r -- looper l.
//   10.78.1.2 (r) answers;
//   10.78.3.0/24 goes from r to l and from l back to r until the TTL runs out;
//   10.78.4.0/24 is an unreachable route at r, which reports each request.
class ErrorReportParity : public ::testing::Test {
 protected:
  void BuildLab() {
    prober_ = lab_.Add("p");
    Netns* router = lab_.Add("r");
    Netns* looper = lab_.Add("l");
    ASSERT_TRUE(prober_ && router && looper) << lab_.Error();
    ASSERT_TRUE(lab_.Link(*prober_, "p0", "10.78.1.1/24", *router, "r0", "10.78.1.2/24")) << lab_.Error();
    ASSERT_TRUE(lab_.Link(*router, "r1", "10.78.2.1/24", *looper, "l0", "10.78.2.2/24")) << lab_.Error();
    ASSERT_EQ(prober_->Exec({"ip", "route", "add", "10.78.0.0/16", "via", "10.78.1.2"}), 0);
    ASSERT_EQ(router->Exec({"ip", "route", "add", "10.78.3.0/24", "via", "10.78.2.2"}), 0);
    ASSERT_EQ(router->Exec({"ip", "route", "add", "unreachable", "10.78.4.0/24"}), 0);
    ASSERT_EQ(looper->Exec({"ip", "route", "add", "default", "via", "10.78.2.1"}), 0);
    for (Netns* n : {router, looper}) {
      ASSERT_EQ(n->Exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"}), 0);
      ASSERT_EQ(n->Exec({"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0"}), 0);
    }
    ASSERT_EQ(prober_->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  }

  // Probes the three hosts at 100 ms, timeout 1000, for kRunMs over the transport.
  void Run(IcmpTransportChoice choice, RunFigures& out) {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    HostGroup& group = *hostGroups[0];
    HostRecord* hosts[kHosts];
    for (int i = 0; i < kHosts; ++i) {
      hosts[i] = AddHost(0);
      ASSERT_NE(hosts[i], nullptr);
      hosts[i]->ipAddress.store(inet_addr(kAddresses[i]));
      hosts[i]->interval = 100;
      hosts[i]->timeout = 1000;
    }
    OutcomeRows rows;
    HostMonitor monitor{0, &rows, nullptr};
    StdMessageLoop loop{&monitor};
    IcmpSocket socket;
    int opened = -1;
    std::thread opener([&] {
      auto inside = prober_->Enter();
      if (inside->ok()) opened = socket.Open(choice);
    });
    opener.join();
    ASSERT_EQ(opened, kIcmpOpened) << socket.ErrorText();
    group.window.store(&loop);
    CPingReceiver receiver{socket};
    CPingSender sender{socket};
    std::thread windowThread([&] { loop.Run(); });
    double cpuBefore = ProcessCpuSeconds();
    receiver.Resume();
    sender.Resume();
    group.paused.store(0);
    SleepMs(kRunMs);
    sender.Stop();
    sender.Join();
    // What is still outstanding ends by its reply or report; the last requests of the
    // unreachable host are left out of the count (no pass times them out any more).
    SleepMs(300);
    out.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    receiver.Stop();
    receiver.Join();
    loop.Quit();
    windowThread.join();
    group.window.store(nullptr);
    for (int i = 0; i < kHosts; ++i) {
      out.sent[i] = hosts[i]->sentCount.load();
      out.outcome[i] = rows.Get(i);
    }
    out.sendFailures = socket.SendFailures();
    DestroyGroups();
  }

  NetnsLab lab_;
  Netns* prober_ = nullptr;
};

std::string Figures(const char* transport, const RunFigures& f) {
  std::string s = std::string(transport) + ": ";
  for (int i = 0; i < kHosts; ++i) {
    s += std::string(kAddresses[i]) + " sent " + std::to_string(f.sent[i]) + " replies " +
         std::to_string(f.outcome[i].replies) + " ttl " + std::to_string(f.outcome[i].ttlExpired) + " timeouts " +
         std::to_string(f.outcome[i].timeouts) + "; ";
  }
  char cpu[32];
  std::snprintf(cpu, sizeof cpu, "%.2f", f.cpuSeconds);
  return s + "send failures " + std::to_string(f.sendFailures) + ", CPU " + cpu + " s";
}

// Each transport alone gives each host what its path gives, sends every request and
// keeps the receiver idle between datagrams; then the two give the same figures.
TEST_F(ErrorReportParity, BothTransportsGiveEachHostItsOwnResult) {
  HW_REQUIRE_ROOT();
  BuildLab();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    IcmpTransportChoice choice;
    RunFigures figures;
  } cases[] = {{"raw", IcmpTransportChoice::kRawOnly, {}}, {"ping", IcmpTransportChoice::kDatagramOnly, {}}};
  for (Case& c : cases) {
    Run(c.choice, c.figures);
    if (HasFatalFailure()) return;
    const RunFigures& f = c.figures;
    const std::string text = Figures(c.name, f);
    std::printf("%s\n", text.c_str());
    SCOPED_TRACE(text);
    EXPECT_EQ(f.sendFailures, 0u);
    // Answering: a request every 100 ms, every one answered.
    EXPECT_GE(f.sent[0], kRunMs / 100 - 6);
    EXPECT_GE(f.outcome[0].replies + 1, f.sent[0]);
    EXPECT_EQ(f.outcome[0].timeouts, 0u);
    // Behind the loop: as often, and every request ends as TTL expired, at once.
    EXPECT_GE(f.sent[1], kRunMs / 100 - 6);
    EXPECT_GE(f.outcome[1].ttlExpired + 1, f.sent[1]);
    EXPECT_EQ(f.outcome[1].timeouts, 0u);
    // Unreachable: a request per timeout, each counted, each timed out.
    EXPECT_GE(f.sent[2], kRunMs / 1100 - 1);
    EXPECT_LE(f.sent[2], kRunMs / 1000 + 1);
    EXPECT_GE(f.outcome[2].timeouts + 1, f.sent[2]);
    EXPECT_EQ(f.outcome[2].replies + f.outcome[2].ttlExpired, 0u);
    // About 130 requests and reports in 6 s: a receiver spinning on its error queue
    // would take a whole core.
    EXPECT_LT(f.cpuSeconds, 1.0);
  }
  const RunFigures& raw = cases[0].figures;
  const RunFigures& ping = cases[1].figures;
  for (int i = 0; i < kHosts; ++i) {
    SCOPED_TRACE(kAddresses[i]);
    // The two runs meet the pass grid and the machine's load at different moments.
    EXPECT_NEAR(raw.sent[i], ping.sent[i], 4);
    EXPECT_NEAR(raw.outcome[i].replies, ping.outcome[i].replies, 4);
    EXPECT_NEAR(raw.outcome[i].ttlExpired, ping.outcome[i].ttlExpired, 4);
    EXPECT_NEAR(raw.outcome[i].timeouts, ping.outcome[i].timeouts, 4);
  }
}

}  // namespace
}  // namespace hw::test
