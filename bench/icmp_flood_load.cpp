// Load run: how much foreign ICMP the prober takes before answering hosts go down.
// The prober lives in a namespace of its own with N answering hosts in a neighbour
// namespace; a third namespace floods the prober's address with other programs' echo
// replies, unreachable and time-exceeded reports at a stepped rate (from a child
// process, so that the CPU figure is the engine's alone).
//
//   icmp_flood_load [--hosts N] [--seconds T] [--floods P] [--rates R1,R2,...] [--guessed-pid]
//
// (rate 0: as fast as the P flood processes can send, 8 by default). --guessed-pid gives
// the echo replies the prober's process id, as a stranger who guessed it would.
//
// Needs root (raw sockets, namespaces). For every rate it prints the datagrams the
// flood got out, what reached the receiver, the requests that timed out, the hosts that
// went "point is down", the kernel's receive-queue drops and the engine's CPU share.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "platform/IcmpSocket.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostMonitor.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "tests/support/IcmpFlood.h"
#include "tests/support/Netns.h"

namespace hw {
namespace {

// Counts the timeouts the probe worker posts on their way to the window thread.
class TimeoutCounter : public MessageTarget {
 public:
  explicit TimeoutCounter(StdMessageLoop& loop) : loop_(loop) {}
  bool Post(uint32_t message, WPARAM w, LPARAM l) override {
    if (message == WM_PING_TIMEOUT) timeouts.fetch_add(1, std::memory_order_relaxed);
    return loop_.Post(message, w, l);
  }
  LRESULT Send(uint32_t message, WPARAM w, LPARAM l) override { return loop_.Send(message, w, l); }
  std::atomic<uint64_t> timeouts{0};

 private:
  StdMessageLoop& loop_;
};

// The hosts that went down, as the event list would show them.
class DownHosts : public HostEventSink {
 public:
  void OnHostEvent(HostRecord& host) override {
    if (host.eventState != kStateDown) return;
    std::lock_guard lock(mutex_);
    down_.insert(&host);
  }
  size_t TakeCount() {
    std::lock_guard lock(mutex_);
    size_t n = down_.size();
    down_.clear();
    return n;
  }

 private:
  std::mutex mutex_;
  std::set<HostRecord*> down_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Floods from `processes` child processes for `seconds`, rate shared between them
// (one sender alone tops out near 200 000 datagrams/s); returns what they got out.
uint64_t FloodFromChildren(const test::Netns& from, uint32_t to, const std::vector<std::vector<uint8_t>>& messages,
                           uint32_t rate, uint32_t seconds, uint32_t processes) {
  int result[2];
  if (pipe(result) != 0) return 0;
  std::vector<pid_t> children;
  for (uint32_t i = 0; i < processes; ++i) {
    pid_t child = fork();
    if (child == 0) {
      // A socket of its own: senders sharing one contend for its lock.
      int fd = test::OpenRawIcmpIn(from);
      uint64_t sent = fd < 0 ? 0 : test::SendPaced(fd, to, messages, rate / processes, seconds);
      ssize_t w = write(result[1], &sent, sizeof sent);
      _exit(w == sizeof sent ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  close(result[1]);
  uint64_t total = 0, sent = 0;
  while (read(result[0], &sent, sizeof sent) == sizeof sent) total += sent;
  close(result[0]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  return total;
}

}  // namespace
}  // namespace hw

int main(int argc, char** argv) {
  using namespace hw;
  uint32_t hosts = 50, seconds = 5, processes = 8;
  bool guessedPid = false;
  std::vector<uint32_t> rates = {20000, 100000, 200000, 400000, 600000, 800000, 0};
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (!std::strcmp(argv[i], "--guessed-pid")) {
      guessedPid = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--hosts")) {
      hosts = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (!std::strcmp(argv[i], "--seconds")) {
      seconds = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (!std::strcmp(argv[i], "--floods")) {
      processes = std::max(1u, static_cast<uint32_t>(std::strtoul(value, nullptr, 10)));
    } else if (!std::strcmp(argv[i], "--rates")) {
      rates.clear();
      std::stringstream list(value);
      std::string r;
      while (std::getline(list, r, ',')) rates.push_back(static_cast<uint32_t>(std::strtoul(r.c_str(), nullptr, 10)));
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
    ++i;
  }
  if (hosts < 1 || hosts > 200) {
    std::fprintf(stderr, "--hosts must be 1..200\n");
    return 2;
  }

  test::NetnsLab lab;
  test::Netns* prober = lab.Add("fp");
  test::Netns* peer = lab.Add("fh");
  test::Netns* attacker = lab.Add("fa");
  if (prober == nullptr || peer == nullptr || attacker == nullptr ||
      !lab.Link(*prober, "p0", "10.78.1.1/24", *peer, "h0", "10.78.1.2/24") ||
      !lab.Link(*prober, "p1", "10.78.2.1/24", *attacker, "a0", "10.78.2.2/24")) {
    std::fprintf(stderr, "cannot build the namespaces (root needed): %s\n", lab.Error().c_str());
    return 1;
  }
  for (uint32_t i = 0; i < hosts; ++i) {
    peer->Exec({"ip", "addr", "add", "10.78.1." + std::to_string(10 + i) + "/24", "dev", "h0"});
  }

  currentSettings = std::make_unique<Settings>();
  CreateGroup(kHostCapacity);
  HostGroup& group = *hostGroups[0];
  for (uint32_t i = 0; i < hosts; ++i) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(inet_addr(("10.78.1." + std::to_string(10 + i)).c_str()));
  }
  IcmpSocket socket;
  {
    auto inside = prober->Enter();
    if (!inside->ok() || socket.Open() != kIcmpOpened) {
      std::fprintf(stderr, "cannot open the ICMP socket: %s\n", socket.ErrorText().c_str());
      return 1;
    }
  }
  auto messages = test::ForeignIcmp(hosts, socket.ProcessId());
  if (guessedPid) {
    // A stranger who guessed the process id: its echo replies pass the kernel's filter
    // and are refused by the receiver (source address, random bytes).
    const uint32_t pid = socket.ProcessId();
    for (auto& m : messages) {
      if (m[0] != 0) continue;
      for (int b = 0; b < 4; ++b) m[8 + b] = static_cast<uint8_t>(pid >> (8 * b));
      m = test::WithChecksum(m);
    }
  }
  const uint32_t proberAddress = inet_addr("10.78.2.1");

  DownHosts down;
  HostMonitor monitor(0, nullptr, &down);
  StdMessageLoop loop(&monitor);
  TimeoutCounter window(loop);
  std::thread windowThread([&] { loop.Run(); });
  group.window.store(&window);
  CPingReceiver receiver(socket);
  CPingSender sender(socket);
  receiver.Resume();
  sender.Resume();
  group.paused.store(0);
  SleepMs(3000);  // every host answers and is up
  down.TakeCount();

  std::printf("%u answering hosts (interval %u ms, timeout %u ms), %u s per rate, %u flood processes\n", hosts,
              kDefaultIntervalMs, kDefaultTimeoutMs, seconds, processes);
  std::printf("%12s %12s %12s %12s %9s %6s %11s %6s\n", "asked/s", "flood/s", "read/s", "ignored/s", "timeouts", "down",
              "queue drops", "CPU %");
  for (uint32_t rate : rates) {
    uint64_t read0 = receiver.Stats().datagrams.load(), ignored0 = receiver.Stats().ignored.load();
    uint64_t timeouts0 = window.timeouts.load();
    uint32_t drops0 = socket.KernelDrops();
    double cpu0 = CpuSeconds();
    uint64_t sent = FloodFromChildren(*attacker, proberAddress, messages, rate, seconds, processes);
    // Requests sent during the flood end within their timeout.
    SleepMs(kDefaultTimeoutMs + 200);
    double cpu = CpuSeconds() - cpu0;
    double span = seconds + (kDefaultTimeoutMs + 200) / 1000.0;
    std::printf("%12s %12.0f %12.0f %12.0f %9llu %6zu %11u %6.1f\n", rate ? std::to_string(rate).c_str() : "max",
                static_cast<double>(sent) / seconds,
                static_cast<double>(receiver.Stats().datagrams.load() - read0) / seconds,
                static_cast<double>(receiver.Stats().ignored.load() - ignored0) / seconds,
                static_cast<unsigned long long>(window.timeouts.load() - timeouts0), down.TakeCount(),
                socket.KernelDrops() - drops0, 100.0 * cpu / span);
    std::fflush(stdout);
    SleepMs(4000);  // hosts that went down come back before the next rate
    down.TakeCount();
  }
  sender.Stop();
  receiver.Stop();
  sender.Join();
  receiver.Join();
  loop.Quit();
  windowThread.join();
  DestroyGroups();
  return 0;
}
