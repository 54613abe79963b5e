// Reply matching per datagram and an idle probe pass over a full host table.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "probe/EchoPacket.h"
#include "probe/PingSender.h"

// Counts heap allocations so the benchmark can show the probe path makes none. GCC
// cannot see that the replaced new and delete pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<uint64_t> allocations{0};
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace hw {
namespace {

// A window that drops what it is told and agrees to every pass.
class NullWindow : public MessageTarget {
 public:
  bool Post(uint32_t, WPARAM, LPARAM) override { return true; }
  LRESULT Send(uint32_t, WPARAM, LPARAM) override { return 0; }
};

class NullSocket : public IcmpSocket {
 public:
  long SendTo(const uint8_t*, size_t length, uint32_t) override { return static_cast<long>(length); }
};

NullWindow window;

void FillTable(uint32_t hosts) {
  DestroyGroups();
  CreateGroup(kHostCapacity);
  hostGroups[0]->window.store(&window);
  hostGroups[0]->paused.store(0);
  for (uint32_t i = 0; i < hosts; ++i) {
    HostRecord* h = AddHost(0);
    h->ipAddress.store(htonl(0x7F000001u + i));
  }
}

// Datagrams as the receiver reads them: IP header + the echo reply of a request of
// slot i, built by the real SendEcho.
std::vector<std::vector<uint8_t>> Replies(uint32_t hosts, Tick at) {
  struct Capture : IcmpSocket {
    std::vector<std::vector<uint8_t>> out;
    long SendTo(const uint8_t* d, size_t n, uint32_t to) override {
      std::vector<uint8_t> dg(20 + n, 0);
      dg[0] = 0x45;
      dg[8] = 64;
      std::memcpy(dg.data() + 12, &to, 4);  // the reply comes from the host
      std::memcpy(dg.data() + 20, d, n);
      dg[20] = kIcmpEchoReply;
      out.push_back(dg);
      return static_cast<long>(n);
    }
  } capture;
  CPingSender sender(capture);
  TickClock::Freeze(at);
  for (uint32_t i = 0; i < hosts; ++i) sender.SendEcho(*hostGroups[0]->Slot(i), 0, i, GetTickCount());
  return capture.out;
}

void BM_MatchEchoReply(benchmark::State& state) {
  const uint32_t hosts = 65535;
  FillTable(hosts);
  auto replies = Replies(hosts, 100000);
  HostGroup& g = *hostGroups[0];
  int reader = g.RegisterReader();
  uint64_t before = allocations.load();
  uint64_t accepted = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& d = replies[i];
    HostGroup::ReadScope scope(g, reader);
    ParsedDatagram p = ParseIcmpDatagram(d.data(), d.size());
    int r = MatchDatagram(p, &g, 100005);
    accepted += r == kMatchReply;
    // Re-arm the host: the next round matches again (only the first reply per request
    // would otherwise count).
    HostRecord& h = *g.Slot(requestSequences.SlotOf(p.sequence));
    for (int b = 4; b < 12; ++b) h.signature[b].store(d[20 + 8 + b], std::memory_order_relaxed);
    if (++i == replies.size()) i = 0;
  }
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
  state.counters["accepted"] = static_cast<double>(accepted);
  g.UnregisterReader(reader);
  TickClock::UseSystem();
}
BENCHMARK(BM_MatchEchoReply);

void BM_MatchForeignDatagram(benchmark::State& state) {
  FillTable(1024);
  auto replies = Replies(1024, 100000);
  for (auto& d : replies) d[20 + 8] ^= 1;  // another process's pid
  HostGroup& g = *hostGroups[0];
  int reader = g.RegisterReader();
  size_t i = 0;
  for (auto _ : state) {
    HostGroup::ReadScope scope(g, reader);
    const auto& d = replies[i];
    benchmark::DoNotOptimize(MatchDatagram(ParseIcmpDatagram(d.data(), d.size()), &g, 100005));
    if (++i == replies.size()) i = 0;
  }
  g.UnregisterReader(reader);
  TickClock::UseSystem();
}
BENCHMARK(BM_MatchForeignDatagram);

// Every host has a request outstanding that has not timed out: the pass only looks.
void BM_IdleProbePass(benchmark::State& state) {
  const uint32_t hosts = static_cast<uint32_t>(state.range(0));
  FillTable(hosts);
  NullSocket socket;
  CPingSender sender(socket);
  TickClock::Freeze(500000);
  sender.ProbePass(*hostGroups[0], 0, GetTickCount());  // every host sent once, now outstanding
  TickClock::Advance(10);
  uint64_t before = allocations.load();
  for (auto _ : state) {
    sender.SetNextWait(kMaxPassPeriodMs);
    benchmark::DoNotOptimize(sender.ProbePass(*hostGroups[0], 0, GetTickCount()));
  }
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
  state.counters["ns/host"] = benchmark::Counter(static_cast<double>(hosts) * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  TickClock::UseSystem();
  DestroyGroups();
}
BENCHMARK(BM_IdleProbePass)->Arg(65535)->Unit(benchmark::kMicrosecond);

// A pass that sends to every host (through a socket that sends nowhere).
void BM_SendingProbePass(benchmark::State& state) {
  FillTable(65535);
  NullSocket socket;
  CPingSender sender(socket);
  TickClock::Freeze(500000);
  for (auto _ : state) {
    for (uint32_t i = 0; i < 65535; ++i) hostGroups[0]->Slot(i)->pendingSince.store(0);
    TickClock::Advance(1000);
    sender.SetNextWait(kMaxPassPeriodMs);
    benchmark::DoNotOptimize(sender.ProbePass(*hostGroups[0], 0, GetTickCount()));
  }
  TickClock::UseSystem();
  DestroyGroups();
}
BENCHMARK(BM_SendingProbePass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hw
