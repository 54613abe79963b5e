// Name resolution against a hosts file of the test's own. The resolver reads /etc/hosts
// through getaddrinfo, so each case runs in a forked child that made its own mount
// namespace, with an /etc of its own (only the test's hosts file and an nsswitch.conf
// of "hosts: files"), and its own network namespace (no route, so no query can leave).
// The machine's own files are never touched, and a machine without /etc/hosts runs the
// cases just the same. The child reports through a pipe.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/HostText.h"
#include "probe/NameResolver.h"
#include "probe/ReverseResolver.h"
#include "tests/support/ChildNamespace.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

using Report = ChildReport;
using Reporter = ChildReporter;

bool WriteFile(const std::string& path, const std::string& text) {
  // In place, as an editor that keeps the file does.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

struct HostsSandbox {
  std::string hosts;  // the hosts file the child sees
};

// Runs body in an isolated child whose /etc/hosts holds hostsText. Returns the child's
// report; "exit" holds its exit status, "error" a set-up failure.
Report RunWithOwnHosts(const std::string& hostsText, const std::function<void(HostsSandbox&, Reporter&)>& body) {
  return RunInChild(
      [&](Reporter& out) {
        std::string why;
        if (!OwnNamespaces(CLONE_NEWNET, &why) ||
            !OwnEtc({{"hosts", hostsText}, {"nsswitch.conf", "hosts: files\n"}}, &why)) {
          out("error", why);
          _exit(2);
        }
        // A running name-service cache would answer from the machine's own files.
        struct stat st;
        if (stat("/var/run/nscd", &st) == 0 && mount("tmpfs", "/var/run/nscd", "tmpfs", 0, "size=64k") != 0) {
          out("error", "hide nscd");
          _exit(2);
        }
        HostsSandbox box{"/etc/hosts"};
        body(box, out);
        out("done", "1");
      },
      std::chrono::seconds(90));
}

class CountingRows : public HostRows {
 public:
  void RefreshRow(int) override {}
  void RefreshAddressColumn(int) override { ++addressRedraws; }
  void SetRowImage(int, int) override {}
  int addressRedraws = 0;
};

// The window thread of the child: a host table, the monitor and a std loop.
struct Engine {
  Engine() {
    CreateGroup(kHostCapacity);
    currentSettings = std::make_unique<Settings>();
    hostGroups[0]->window = &loop;
  }
  ~Engine() {
    loop.MarkClosing();
    DestroyGroups();
  }
  bool PumpUntil(const std::function<bool()>& cond, int seconds, long* tookMs = nullptr) {
    auto start = std::chrono::steady_clock::now();
    while (!cond()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) return false;
      loop.Pump(20);
    }
    if (tookMs != nullptr) {
      *tookMs = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return true;
  }
  // A matched reply as the receiver hands it over.
  void Reply(HostRecord& h) {
    Tick t = 1000 * (h.sentCount.load() + 1);
    h.pendingSince = t;
    h.sentCount.fetch_add(1);
    h.replyTick = t + 5;
    h.probeResult = kProbeReply;
    h.recvCount.fetch_add(1);
    h.lastOutcome = 1;
    monitor.HandleMessage(WM_PING_REPLY, 0, RowToSlot[h.row]);
  }

  CountingRows rows;
  HostMonitor monitor{0, &rows, nullptr};
  StdMessageLoop loop{&monitor};
};

TEST(ResolverHosts, HostGivenByNameFollowsItsAddressInTheHostsFile) {
  HW_REQUIRE_ROOT();
  Report r = RunWithOwnHosts("10.77.0.1 watched.hostwarden.test\n", [](HostsSandbox& box, Reporter& out) {
    Engine e;
    HostRecord* h = AddHost(0);
    h->byHostName = 1;
    h->SetHostName("watched.hostwarden.test");
    CNameResolver resolver(0);
    resolver.Resume();
    long ms = -1;
    bool first = e.PumpUntil([&] { return h->ipAddress.load() == 0x01004D0A; }, 5, &ms);
    out("first", first ? DottedAddress(h->ipAddress.load()) : "none");
    if (!WriteFile(box.hosts, "10.77.0.2 watched.hostwarden.test\n")) out("error", "rewrite hosts");
    bool changed = e.PumpUntil([&] { return h->ipAddress.load() == 0x02004D0A; }, 20, &ms);
    out("changed", changed ? DottedAddress(h->ipAddress.load()) : "none");
    out("changeMs", std::to_string(ms));
    out("text", AddressText(*h));
    out("redraws", std::to_string(e.rows.addressRedraws));
    resolver.Stop();
    e.loop.MarkClosing();
    out("join", resolver.Join() == kJoinEnded ? "ended" : "kept");
  });
  ASSERT_EQ(r.count("error"), 0u) << r["error"];
  EXPECT_EQ(r["exit"], "0");
  EXPECT_EQ(r["first"], "10.77.0.1");
  EXPECT_EQ(r["changed"], "10.77.0.2");
  // The resolver runs every 10 s; allow for a slow machine.
  std::printf("address change followed after %s ms\n", r["changeMs"].c_str());
  EXPECT_LE(std::stol(r["changeMs"]), 15000);
  EXPECT_EQ(r["text"], "watched.hostwarden.test / 10.77.0.2");
  EXPECT_EQ(r["redraws"], "2");
  EXPECT_EQ(r["join"], "ended");
}

TEST(ResolverHosts, ResolveToNameFillsTheNameOnceFromAReverseEntry) {
  HW_REQUIRE_ROOT();
  Report r = RunWithOwnHosts("10.77.0.7 printer.hostwarden.test\n", [](HostsSandbox& box, Reporter& out) {
    Engine e;
    CReverseResolver r0(0), r1(1);
    e.monitor.SetReverseResolvers(&r0, &r1);
    r0.Resume();
    r1.Resume();
    HostRecord* named = AddHost(0);
    named->ipAddress = 0x07004D0A;  // 10.77.0.7
    named->resolveToName = 1;
    HostRecord* unnamed = AddHost(0);
    unnamed->ipAddress = 0x08004D0A;  // 10.77.0.8: no entry
    unnamed->resolveToName = 1;
    e.Reply(*named);    // resolver 1
    e.Reply(*unnamed);  // resolver 0
    bool done = e.PumpUntil([&] { return named->reverseDone && unnamed->reverseDone; }, 10);
    out("resolved", done ? "yes" : "no");
    out("name", named->HostName());
    out("unnamed", unnamed->HostName());
    // Looked up once per run: a later change of the entry is not followed.
    if (!WriteFile(box.hosts, "10.77.0.7 renamed.hostwarden.test\n")) out("error", "rewrite hosts");
    for (int i = 0; i < 4; ++i) {
      e.Reply(*named);
      e.Reply(*unnamed);
      e.loop.Pump(100);
    }
    out("later", named->HostName());
    out("text", AddressText(*named));
    out("textUnnamed", AddressText(*unnamed));
    for (CReverseResolver* w : {&r0, &r1}) w->Stop();
    e.loop.MarkClosing();
    JoinResult first = r0.Join();
    JoinResult second = r1.Join();
    out("join", first == kJoinEnded && second == kJoinEnded ? "ended" : "kept");
  });
  ASSERT_EQ(r.count("error"), 0u) << r["error"];
  EXPECT_EQ(r["exit"], "0");
  EXPECT_EQ(r["resolved"], "yes");
  EXPECT_EQ(r["name"], "printer.hostwarden.test");
  EXPECT_EQ(r["unnamed"], "");
  EXPECT_EQ(r["later"], "printer.hostwarden.test");
  EXPECT_EQ(r["text"], "10.77.0.7 / printer.hostwarden.test");
  EXPECT_EQ(r["textUnnamed"], "10.77.0.8");
  EXPECT_EQ(r["join"], "ended");
}

}  // namespace
}  // namespace hw::test
