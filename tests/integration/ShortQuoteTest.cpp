// A router that quotes only RFC 792's minimum of a request (its IP header and 8 bytes)
// in its time-exceeded report: on both transports the report still ends the request
// it names with "TTL expired in transit". The router here is the silent host's own
// namespace, answering each echo request it sees with such a report.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/IcmpFlood.h"
#include "tests/support/Netns.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

// Reads the echo requests reaching `fd` and answers each with a time-exceeded report
// quoting the request's IP header and its first 8 ICMP bytes, until stop is set.
// Returns the reports sent.
uint32_t AnswerWithShortReports(int fd, const std::atomic<bool>& stop) {
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint32_t reports = 0;
  uint8_t buf[2048];
  while (!stop.load()) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 28) continue;
    size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
    if (ihl < 20 || static_cast<size_t>(n) < ihl + 8 || buf[ihl] != 8) continue;
    std::vector<uint8_t> report = {11, 0, 0, 0, 0, 0, 0, 0};
    report.insert(report.end(), buf, buf + ihl + 8);  // the IP header and 8 bytes: no more
    report = WithChecksum(std::move(report));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, buf + 12, 4);  // back to the request's source
    if (sendto(fd, report.data(), report.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
      ++reports;
    }
  }
  return reports;
}

TEST(ShortQuote, ReportQuotingOnlyTheHeaderGivesTtlExpiredOnBothTransports) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.78.21.1/24", *peer, "h0", "10.78.21.2/24")) << lab.Error();
  ASSERT_EQ(peer->Exec({"sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
  ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  const struct {
    const char* name;
    IcmpTransportChoice choice;
  } transports[] = {{"raw", IcmpTransportChoice::kRawOnly}, {"ping", IcmpTransportChoice::kDatagramOnly}};
  for (const auto& t : transports) {
    SCOPED_TRACE(t.name);
    int router = OpenRawIcmpIn(*peer);
    ASSERT_GE(router, 0);
    std::atomic<bool> stop{false};
    uint32_t reports = 0;
    std::thread answering([&] { reports = AnswerWithShortReports(router, stop); });

    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    HostRecord* h = AddHost(0);
    ASSERT_NE(h, nullptr);
    h->ipAddress.store(inet_addr("10.78.21.2"));
    h->interval = 200;
    h->timeout = 1000;
    HostMonitor monitor{0, nullptr, nullptr};
    StdMessageLoop loop{&monitor};
    IcmpSocket socket;
    int opened = -1;
    std::thread opener([&] {
      auto inside = prober->Enter();
      if (inside->ok()) opened = socket.Open(t.choice);
    });
    opener.join();
    ASSERT_EQ(opened, kIcmpOpened) << socket.ErrorText();
    hostGroups[0]->window.store(&loop);
    CPingReceiver receiver{socket};
    CPingSender sender{socket};
    std::thread windowThread([&] { loop.Run(); });
    receiver.Resume();
    sender.Resume();
    hostGroups[0]->paused.store(0);
    for (int waited = 0; waited < 10000 && receiver.Stats().ttlExpired.load() < 5; waited += 20) SleepMs(20);
    sender.Stop();
    sender.Join();
    receiver.Stop();
    receiver.Join();
    loop.Quit();
    windowThread.join();
    stop.store(true);
    answering.join();
    close(router);
    hostGroups[0]->window.store(nullptr);
    EXPECT_GE(receiver.Stats().ttlExpired.load(), 5u)
        << "sent " << h->sentCount.load() << ", reports " << reports << ", ignored " << receiver.Stats().ignored.load();
    EXPECT_EQ(h->recvCount.load(), 0u);
    EXPECT_EQ(h->probeResult.load(), kProbeTtlExpired);
    // Every report answered the request it quoted before that request could time out.
    EXPECT_GE(receiver.Stats().ttlExpired.load() + 1, h->sentCount.load());
    DestroyGroups();
  }
}

}  // namespace
}  // namespace hw::test
