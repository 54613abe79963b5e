// Whole-engine load run: N loopback addresses (127.0.0.1 upwards) probed through the
// real ICMP socket, the receiver, the probe worker and the host list's accounting and
// state decisions, for T seconds, inside a network namespace of its own. The window
// thread is the programs' own: the Qt message target on a QCoreApplication loop, as
// the headless runner and the desktop window run it.
//
//   probe_engine_load [--hosts N] [--seconds T] [--interval MS] [--timeout MS]
//                     [--transport raw|datagram] [--net-admin no] [--buffer-limit BYTES]
//                     [--family ipv4|ipv6|mixed]
//
// --family ipv6 probes N IPv6 addresses instead (2001:db8:1::1 upwards, a /64 routed
// to loopback as local in the namespace, so that each answers) over the ICMPv6 socket
// and its own receiver; mixed alternates the two families, host by host.
// --transport datagram opens the ping socket (the namespace's ping_group_range is
// opened for it). --net-admin no drops CAP_NET_ADMIN before the socket opens, as a
// program with only CAP_NET_RAW runs: the buffers get what net.core.rmem_max allows.
// --buffer-limit sets both buffers to BYTES without forcing and keeps them there, as
// a system's rmem_max of BYTES would (Debian's default is 212992).
//
// Needs root (raw socket, namespace). Prints hosts, requests sent, replies accounted,
// requests lost, hosts with loss, events raised (every one is false: each host
// answers), the longest pass, the window thread's largest backlog, kernel drops, the
// buffers granted and CPU seconds per 1000 probes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/ViewInterfaces.h"
#include "platform/IcmpSocket.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "qt/QtMessageTarget.h"

namespace hw {
namespace {

// Sits between the workers and the window thread's Qt target to measure its backlog:
// messages posted but not yet handled.
class Meter : public MessageTarget, public MessageHandler {
 public:
  explicit Meter(HostMonitor& monitor) : monitor_(monitor), target_(this) {}
  bool Post(uint32_t message, WPARAM w, LPARAM l) override {
    // Two threads post (receiver and probe worker), so the window thread may already
    // have handled another poster's later message: a negative difference is no backlog.
    int64_t posted = static_cast<int64_t>(posted_.fetch_add(1, std::memory_order_relaxed)) + 1;
    int64_t backlog = posted - static_cast<int64_t>(handled_.load(std::memory_order_relaxed));
    uint64_t seen = maxBacklog_.load(std::memory_order_relaxed);
    while (backlog > static_cast<int64_t>(seen) &&
           !maxBacklog_.compare_exchange_weak(seen, static_cast<uint64_t>(backlog))) {
    }
    return target_.Post(message, w, l);
  }
  LRESULT Send(uint32_t message, WPARAM w, LPARAM l) override { return target_.Send(message, w, l); }
  void MarkClosing() override { target_.MarkClosing(); }
  LRESULT HandleMessage(uint32_t message, WPARAM w, LPARAM l) override {
    if (message == WM_PING_REPLY || message == WM_PING_TIMEOUT || message == WM_PING_REPLIES) {
      handled_.fetch_add(1, std::memory_order_relaxed);
    }
    if (message == WM_PING_TIMEOUT) timeouts_.fetch_add(1, std::memory_order_relaxed);
    return monitor_.HandleMessage(message, w, l);
  }
  uint64_t MaxBacklog() const { return maxBacklog_.load(); }
  uint64_t Posted() const { return posted_.load(); }
  uint64_t Timeouts() const { return timeouts_.load(); }

 private:
  HostMonitor& monitor_;
  QtMessageTarget target_;
  std::atomic<uint64_t> posted_{0}, handled_{0}, maxBacklog_{0}, timeouts_{0};
};

// Every host of the run answers, so every event it raises is a false alarm.
class EventCounter : public HostEventSink {
 public:
  void OnHostEvent(HostRecord& host) override {
    size_t s = static_cast<size_t>(host.eventState);
    ++byState[s < byState.size() ? s : byState.size() - 1];
  }
  std::array<uint64_t, 6> byState{};  // window thread only
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Leaves the process CAP_NET_RAW but not CAP_NET_ADMIN, so the socket gets only what
// net.core.rmem_max allows, as an installed program with setcap cap_net_raw has.
bool DropNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace
}  // namespace hw

int main(int argc, char** argv) {
  using namespace hw;
  uint32_t hosts = 10000, seconds = 30, interval = 1000, timeout = 2000;
  bool datagram = false, noNetAdmin = false;
  int family = 4;  // 4, 6, or 0 for both, alternating
  int bufferLimit = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    uint32_t v = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (!std::strcmp(argv[i], "--hosts")) {
      hosts = v;
    } else if (!std::strcmp(argv[i], "--seconds")) {
      seconds = v;
    } else if (!std::strcmp(argv[i], "--interval")) {
      interval = v;
    } else if (!std::strcmp(argv[i], "--timeout")) {
      timeout = v;
    } else if (!std::strcmp(argv[i], "--transport")) {
      datagram = !std::strcmp(argv[i + 1], "datagram");
    } else if (!std::strcmp(argv[i], "--net-admin")) {
      noNetAdmin = !std::strcmp(argv[i + 1], "no");
    } else if (!std::strcmp(argv[i], "--family")) {
      family = !std::strcmp(argv[i + 1], "ipv6") ? 6 : !std::strcmp(argv[i + 1], "mixed") ? 0 : 4;
    } else if (!std::strcmp(argv[i], "--buffer-limit")) {
      bufferLimit = static_cast<int>(v);
    }
  }
  if (hosts < 1 || hosts > kHostCapacity) {
    std::fprintf(stderr, "--hosts must be 1..65535\n");
    return 2;
  }
  // A namespace of our own: only loopback, nobody else's ICMP.
  std::string ns = "hwload" + std::to_string(getpid());
  if (Shell("ip netns add " + ns + " && ip -n " + ns + " link set lo up") != 0) {
    std::fprintf(stderr, "cannot create namespace %s (root needed)\n", ns.c_str());
    return 1;
  }
  if (family != 4 && Shell("ip -n " + ns + " -6 route add local 2001:db8:1::/64 dev lo && ip netns exec " + ns +
                           " sysctl -q -w net.ipv6.icmp.ratelimit=0") != 0) {
    std::fprintf(stderr, "cannot route 2001:db8:1::/64 to loopback in %s\n", ns.c_str());
  }
  if (datagram && Shell("ip netns exec " + ns + " sysctl -q -w net.ipv4.ping_group_range='0 2147483647'") != 0) {
    std::fprintf(stderr, "cannot open the ping socket to root in %s\n", ns.c_str());
  }
  int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot enter namespace %s\n", ns.c_str());
    Shell("ip netns delete " + ns);
    return 1;
  }
  close(nsFd);

  CreateGroup(kHostCapacity);
  HostGroup& group = *hostGroups[0];
  for (uint32_t i = 0; i < hosts; ++i) {
    HostRecord* h = AddHost(0);
    if (family == 6 || (family == 0 && i % 2 == 1)) {
      h->SetIpv6Address(Ip6Address::FromHalves(0x20010db800010000ull, 1 + i));
      h->family.store(kFamilyIpv6);
    } else {
      h->ipAddress.store(htonl(0x7F000001u + i));
    }
    h->interval = interval;
    h->timeout = timeout;
  }
  IcmpSocket socket;
  if (noNetAdmin && !DropNetAdmin()) std::fprintf(stderr, "cannot drop CAP_NET_ADMIN\n");
  int opened = socket.Open(datagram ? IcmpTransportChoice::kDatagramOnly : IcmpTransportChoice::kRawOnly);
  if (opened != kIcmpOpened) {
    std::fprintf(stderr, "%s\n", socket.ErrorText().c_str());
    Shell("ip netns delete " + ns);
    return 1;
  }
  IcmpSocket socket6(AF_INET6);
  if (family != 4) {
    opened = socket6.Open(datagram ? IcmpTransportChoice::kDatagramOnly : IcmpTransportChoice::kRawOnly);
    if (opened != kIcmpOpened) {
      std::fprintf(stderr, "%s\n", socket6.ErrorText().c_str());
      Shell("ip netns delete " + ns);
      return 1;
    }
  }
  if (bufferLimit > 0) socket.LimitBuffers(bufferLimit);
  if (bufferLimit > 0 && family != 4) socket6.LimitBuffers(bufferLimit);
  static int qtArgc = 1;
  static char qtName[] = "probe_engine_load";
  static char* qtArgv[] = {qtName, nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  EventCounter events;
  HostMonitor monitor(0, nullptr, &events);
  Meter meter(monitor);
  group.window.store(&meter);

  CPingReceiver receiver(socket);
  CPingReceiver receiver6(socket6);
  CPingSender sender(socket, 0, family != 4 ? &socket6 : nullptr);
  double cpu = 0;
  // The run is driven from here while the main thread runs the window thread's loop.
  std::thread control([&] {
    double cpu0 = CpuSeconds();
    receiver.Resume();
    if (family != 4) receiver6.Resume();
    sender.Resume();
    group.paused.store(0);
    SleepMs(seconds * 1000);
    group.paused.store(1);
    // Let the last requests come back or time out before counting.
    SleepMs(timeout + 500);
    cpu = CpuSeconds() - cpu0;
    sender.Stop();
    receiver.Stop();
    sender.Join();
    receiver.Join();
    if (family != 4) {
      receiver6.Stop();
      receiver6.Join();
    }
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  control.join();
  // What the workers posted last.
  QCoreApplication::processEvents();
  meter.MarkClosing();

  uint64_t sent = 0, received = 0, outstanding = 0, lossHosts = 0;
  for (uint32_t i = 0; i < hosts; ++i) {
    HostRecord* h = group.Slot(i);
    uint32_t s = h->sentCount.load(), r = h->recvCount.load();
    bool open = h->pendingSince.load() != 0;
    sent += s;
    received += r;
    outstanding += open;
    if (s > r + (open ? 1 : 0)) ++lossHosts;
  }
  uint64_t lost = sent > received + outstanding ? sent - received - outstanding : 0;
  std::printf("hosts                      %u (%s%s; %s)\n", hosts, IcmpTransportName(socket.Transport()),
              noNetAdmin ? ", without CAP_NET_ADMIN" : "",
              family == 4   ? "IPv4"
              : family == 6 ? "IPv6"
                            : "IPv4 and IPv6 alternating");
  std::printf("interval / timeout         %u ms / %u ms, %u s\n", interval, timeout, seconds);
  std::printf("requests sent              %llu\n", static_cast<unsigned long long>(sent));
  std::printf("replies counted            %llu\n", static_cast<unsigned long long>(received));
  std::printf("requests lost              %llu (timeouts judged %llu, still outstanding %llu)\n",
              static_cast<unsigned long long>(lost), static_cast<unsigned long long>(meter.Timeouts()),
              static_cast<unsigned long long>(outstanding));
  std::printf("hosts with loss            %llu\n", static_cast<unsigned long long>(lossHosts));
  std::printf("false events               up %llu, down %llu, lost rate %llu\n",
              static_cast<unsigned long long>(events.byState[kStateUp]),
              static_cast<unsigned long long>(events.byState[kStateDown]),
              static_cast<unsigned long long>(events.byState[kStateLostRate]));
  std::printf("passes / longest pass      %llu / %u ms\n", static_cast<unsigned long long>(sender.Passes()),
              sender.LongestPassMs());
  std::printf("window messages posted     %llu, backlog (max) %llu\n", static_cast<unsigned long long>(meter.Posted()),
              static_cast<unsigned long long>(meter.MaxBacklog()));
  std::printf("kernel drops               %u\n", socket.KernelDrops());
  std::printf("waits for receive room     %llu (given up %llu)\n", static_cast<unsigned long long>(sender.RoomWaits()),
              static_cast<unsigned long long>(sender.RoomWaitsGivenUp()));
  std::printf("failed sends               %llu (last errno %d)\n",
              static_cast<unsigned long long>(sender.FailedSends()), socket.LastSendErrno());
  std::printf("receive buffer granted     %d bytes, send buffer %d bytes\n", socket.ReceiveBufferBytes(),
              socket.SendBufferBytes());
  std::printf("datagrams read / ignored   %llu / %llu\n",
              static_cast<unsigned long long>(receiver.Stats().datagrams.load()),
              static_cast<unsigned long long>(receiver.Stats().ignored.load()));
  if (family != 4) {
    std::printf("ICMPv6 read / ignored      %llu / %llu, kernel drops %u, receive buffer %d bytes\n",
                static_cast<unsigned long long>(receiver6.Stats().datagrams.load()),
                static_cast<unsigned long long>(receiver6.Stats().ignored.load()), socket6.KernelDrops(),
                socket6.ReceiveBufferBytes());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory per host       %.0f bytes (%ld KiB in all)\n",
              static_cast<double>(usage.ru_maxrss) * 1024.0 / hosts, usage.ru_maxrss);
  std::printf("CPU seconds per 1000       %.4f (%.2f s in all)\n",
              sent ? cpu * 1000.0 / static_cast<double>(sent) : 0.0, cpu);
  group.window.store(nullptr);
  DestroyGroups();
  Shell("ip netns delete " + ns);
  return 0;
}
