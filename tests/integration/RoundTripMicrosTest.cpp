// Round trips in microseconds on the wire, from the kernel's receive timestamps, on
// both transports: a loopback host reads above 0 and below 1 ms, and a host behind a
// delay of 20 ms (netem, where the kernel has it) reads 20 ms within a bound.
#include <arpa/inet.h>

#include <string>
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

// Each test sets up a network namespace and runs Probe once per transport, and Probe fills one of
// these with both microsecond and whole-millisecond figures of the same trips. Zero defaults mean
// that a run which fails early leaves nothing that could pass for a measurement. Probe hands it
// back through a reference because gtest's ASSERT macros need a function returning void.
struct Figures {
  uint32_t received = 0;
  uint32_t lastMicros = 0, minMicros = 0, maxMicros = 0, avgMicros = 0;
  uint32_t rttMin = 0, rttAvg = 0;
  bool kernelTimestamps = false;
};

// Probes `address` from `prober` every 100 ms over the transport until `replies`
// replies are accounted (at most 20 s), and reads the host's figures on the window
// thread's side once everything has stopped.
void Probe(Netns& prober, IcmpTransportChoice choice, const char* address, uint32_t replies, Figures& out) {
  // Clears what an earlier Probe left behind if one of its assertions returned before the cleanup
  // at the end.
  DestroyGroups();
  ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  HostRecord* h = AddHost(0);
  ASSERT_NE(h, nullptr);
  h->ipAddress.store(inet_addr(address));
  h->interval = 100;
  h->timeout = 1000;
  HostMonitor monitor{0, nullptr, nullptr};
  StdMessageLoop loop{&monitor};
  IcmpSocket socket;
  int opened = -1;
  // A socket stays in the network namespace it was created in, while entering one affects only the
  // calling thread. A short-lived thread therefore opens it, and the threads started below can use
  // it from outside.
  std::thread opener([&] {
    auto inside = prober.Enter();
    if (inside->ok()) opened = socket.Open(choice);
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
  // At one request per 100 ms, 20 replies take about 2 s. Running out of time is no failure here:
  // the caller's check of received catches it.
  for (int waited = 0; waited < 20000 && h->recvCount.load() < replies; waited += 20) SleepMs(20);
  // Requests end first, then the reader of replies, and the loop last, so the window thread is
  // still running while the other two wind down. Its join comes before the round-trip fields are
  // read, as those are read without load().
  sender.Stop();
  sender.Join();
  receiver.Stop();
  receiver.Join();
  loop.Quit();
  windowThread.join();
  // The loop is a local of this function, so the group must not keep its address.
  hostGroups[0]->window.store(nullptr);
  out.received = h->recvCount.load();
  out.lastMicros = h->lastRttMicros;
  out.minMicros = h->minRttMicros;
  out.maxMicros = h->maxRttMicros;
  out.avgMicros = h->avgRttMicros;
  out.rttMin = h->rttMin;
  out.rttAvg = h->rttAvg;
  out.kernelTimestamps = socket.KernelTimestamps();
  DestroyGroups();
}

std::string Text(const Figures& f) {
  return "received " + std::to_string(f.received) + ", µs last " + std::to_string(f.lastMicros) + " min " +
         std::to_string(f.minMicros) + " max " + std::to_string(f.maxMicros) + " avg " + std::to_string(f.avgMicros) +
         ", ms min " + std::to_string(f.rttMin) + " avg " + std::to_string(f.rttAvg);
}

const struct {
  const char* name;
  IcmpTransportChoice choice;
} kTransports[] = {{"raw", IcmpTransportChoice::kRawOnly}, {"ping", IcmpTransportChoice::kDatagramOnly}};

TEST(RoundTripMicros, LoopbackReadsAboveZeroAndBelowOneMillisecond) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("p");
  ASSERT_TRUE(prober) << lab.Error();
  ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    Figures f;
    Probe(*prober, t.choice, "127.0.0.1", 20, f);
    // A failed ASSERT inside Probe returns from Probe alone, so the test has to stop itself.
    if (HasFatalFailure()) return;
    std::printf("%s loopback: %s\n", t.name, Text(f).c_str());
    SCOPED_TRACE(Text(f));
    EXPECT_TRUE(f.kernelTimestamps);
    ASSERT_GE(f.received, 20u);
    EXPECT_GT(f.minMicros, 0u);
    EXPECT_LT(f.minMicros, 1000u);
    EXPECT_LT(f.avgMicros, 1000u);
    // Whole milliseconds drop the fraction: a trip of 700 µs must read 0 here, while the
    // microsecond figures above still tell it from nothing.
    EXPECT_EQ(f.rttMin, 0u);
    EXPECT_EQ(f.rttAvg, 0u);
  }
}

TEST(RoundTripMicros, HostBehindATwentyMillisecondDelayReadsTwentyMilliseconds) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("p");
  Netns* peer = lab.Add("h");
  ASSERT_TRUE(prober && peer) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "p0", "10.79.1.1/24", *peer, "h0", "10.79.1.2/24")) << lab.Error();
  std::string out;
  // The delay sits on the peer's outgoing side only, so a round trip meets it once, on the reply:
  // 20 ms, not 40.
  if (peer->Exec({"tc", "qdisc", "add", "dev", "h0", "root", "netem", "delay", "20ms"}, &out) != 0) {
    GTEST_SKIP() << "this kernel has no netem (tc said: " << out << ")";
  }
  ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  for (const auto& t : kTransports) {
    SCOPED_TRACE(t.name);
    Figures f;
    Probe(*prober, t.choice, "10.79.1.2", 20, f);
    if (HasFatalFailure()) return;
    std::printf("%s behind 20 ms: %s\n", t.name, Text(f).c_str());
    SCOPED_TRACE(Text(f));
    ASSERT_GE(f.received, 20u);
    // The delay is a floor for every trip, while the average may run less than 1 ms over it: 20400
    // passes, 21000 does not.
    EXPECT_GE(f.minMicros, 20000u);
    EXPECT_LT(f.avgMicros, 21000u);
    EXPECT_EQ(f.rttMin, 20u);
  }
}

}  // namespace
}  // namespace hw::test
