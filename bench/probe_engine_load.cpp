// Whole-engine load run: N loopback addresses (127.0.0.1 upwards) probed through the
// real raw socket, the receiver, the probe worker and the host list's accounting on a
// window thread, for T seconds, inside a network namespace of its own.
//
//   probe_engine_load [--hosts N] [--seconds T] [--interval MS] [--timeout MS]
//
// Needs root (raw socket, namespace). Prints hosts, requests sent, replies accounted,
// requests lost, the longest pass, the window thread's largest backlog, kernel drops
// and CPU seconds per 1000 probes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"

namespace hw {
namespace {

// Sits between the workers and the window thread to measure its backlog: messages
// posted but not yet handled.
class Meter : public MessageTarget, public MessageHandler {
 public:
  Meter(StdMessageLoop& loop, HostMonitor& monitor) : loop_(loop), monitor_(monitor) {}
  bool Post(uint32_t message, WPARAM w, LPARAM l) override {
    // Two threads post (receiver and probe worker), so the window thread may already
    // have handled another poster's later message: a negative difference is no backlog.
    int64_t posted = static_cast<int64_t>(posted_.fetch_add(1, std::memory_order_relaxed)) + 1;
    int64_t backlog = posted - static_cast<int64_t>(handled_.load(std::memory_order_relaxed));
    uint64_t seen = maxBacklog_.load(std::memory_order_relaxed);
    while (backlog > static_cast<int64_t>(seen) &&
           !maxBacklog_.compare_exchange_weak(seen, static_cast<uint64_t>(backlog))) {
    }
    return loop_.Post(message, w, l);
  }
  LRESULT Send(uint32_t message, WPARAM w, LPARAM l) override { return loop_.Send(message, w, l); }
  LRESULT HandleMessage(uint32_t message, WPARAM w, LPARAM l) override {
    LRESULT r = monitor_.HandleMessage(message, w, l);
    if (message == WM_PING_REPLY) {
      handled_.fetch_add(1, std::memory_order_relaxed);
      if (r == 0 || r == kReplyResolverBusy) accounted_.fetch_add(1, std::memory_order_relaxed);
    } else if (message == WM_PING_TIMEOUT) {
      handled_.fetch_add(1, std::memory_order_relaxed);
      timeouts_.fetch_add(1, std::memory_order_relaxed);
    }
    return r;
  }
  uint64_t MaxBacklog() const { return maxBacklog_.load(); }
  uint64_t Accounted() const { return accounted_.load(); }
  uint64_t Timeouts() const { return timeouts_.load(); }

 private:
  StdMessageLoop& loop_;
  HostMonitor& monitor_;
  std::atomic<uint64_t> posted_{0}, handled_{0}, maxBacklog_{0}, accounted_{0}, timeouts_{0};
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace
}  // namespace hw

int main(int argc, char** argv) {
  using namespace hw;
  uint32_t hosts = 10000, seconds = 30, interval = 1000, timeout = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    uint32_t v = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (!std::strcmp(argv[i], "--hosts"))
      hosts = v;
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = v;
    else if (!std::strcmp(argv[i], "--interval"))
      interval = v;
    else if (!std::strcmp(argv[i], "--timeout"))
      timeout = v;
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
    h->ipAddress.store(htonl(0x7F000001u + i));
    h->interval = interval;
    h->timeout = timeout;
  }
  IcmpSocket socket;
  if (socket.Open() != kIcmpOpened) {
    std::fprintf(stderr, "%s\n", socket.ErrorText().c_str());
    return 1;
  }
  HostMonitor monitor(0, nullptr, nullptr);
  StdMessageLoop loop;
  Meter meter(loop, monitor);
  loop.SetHandler(&meter);
  std::thread windowThread([&] { loop.Run(); });
  group.window.store(&meter);

  CPingReceiver receiver(socket);
  CPingSender sender(socket);
  double cpu0 = CpuSeconds();
  receiver.Resume();
  sender.Resume();
  group.paused.store(0);
  SleepMs(seconds * 1000);
  group.paused.store(1);
  // Let the last requests come back or time out before counting.
  SleepMs(timeout + 500);
  double cpu = CpuSeconds() - cpu0;
  sender.Stop();
  receiver.Stop();
  sender.Join();
  receiver.Join();
  loop.Pump(0);
  loop.Quit();
  windowThread.join();

  uint64_t sent = 0, outstanding = 0;
  for (uint32_t i = 0; i < hosts; ++i) {
    HostRecord* h = group.Slot(i);
    sent += h->sentCount.load();
    outstanding += h->pendingSince.load() != 0;
  }
  uint64_t accounted = meter.Accounted();
  std::printf("hosts                      %u\n", hosts);
  std::printf("interval / timeout         %u ms / %u ms, %u s\n", interval, timeout, seconds);
  std::printf("requests sent              %llu\n", static_cast<unsigned long long>(sent));
  std::printf("replies accounted          %llu\n", static_cast<unsigned long long>(accounted));
  std::printf("requests lost              %llu (timeouts judged %llu, still outstanding %llu)\n",
              static_cast<unsigned long long>(sent > accounted + outstanding ? sent - accounted - outstanding : 0),
              static_cast<unsigned long long>(meter.Timeouts()), static_cast<unsigned long long>(outstanding));
  std::printf("passes / longest pass      %llu / %u ms\n", static_cast<unsigned long long>(sender.Passes()),
              sender.LongestPassMs());
  std::printf("window backlog (max)       %llu messages\n", static_cast<unsigned long long>(meter.MaxBacklog()));
  std::printf("kernel drops (SO_RXQ_OVFL) %u\n", socket.KernelDrops());
  std::printf("failed sends               %llu (last errno %d)\n",
              static_cast<unsigned long long>(sender.FailedSends()), socket.LastSendErrno());
  std::printf("receive buffer granted     %d bytes, send buffer %d bytes\n", socket.ReceiveBufferBytes(),
              socket.SendBufferBytes());
  std::printf("datagrams read / ignored   %llu / %llu\n",
              static_cast<unsigned long long>(receiver.Stats().datagrams.load()),
              static_cast<unsigned long long>(receiver.Stats().ignored.load()));
  std::printf("CPU seconds per 1000       %.4f (%.2f s in all)\n",
              sent ? cpu * 1000.0 / static_cast<double>(sent) : 0.0, cpu);
  DestroyGroups();
  Shell("ip netns delete " + ns);
  return 0;
}
