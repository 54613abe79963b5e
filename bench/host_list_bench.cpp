// The host list's row operations on a full table of 65535 hosts: sorting by every
// kind of column, deleting half of the rows scattered, and moving a row.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/HostGroup.h"
#include "core/HostList.h"

namespace {

using namespace hw;

void FillTable() {
  if (hostGroups[0] == nullptr) CreateGroup(kHostCapacity);
  ClearHosts(0);
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AppendHost();
    // Scrambled values, so that no column starts sorted.
    uint32_t k = (i * 2654435761u) >> 8;
    h->name = "host " + std::to_string(k % 100000);
    h->SetHostName("h" + std::to_string(k % 977) + ".example.net");
    h->ipAddress = htonl(0x0A000000u + (k & 0xFFFF));
    h->statsText = std::to_string(k % 300) + "ms /" + std::to_string(k % 900) + "ms /12ms /14ms";
    h->sentCount = k;
    h->recvCount = k / 2;
    h->lostRate = static_cast<float>(k % 10000) / 100.0f;
  }
}

// One ascending sort by the column given (the direction flag is reset each time, so
// every iteration sorts the same way from a scrambled start).
void BM_SortColumn65535(benchmark::State& state) {
  const int column = static_cast<int>(state.range(0));
  FillTable();
  for (auto _ : state) {
    state.PauseTiming();
    ReloadRows();  // back to slot order
    HostListSort sort;
    state.ResumeTiming();
    SortByColumn(sort, column);
    benchmark::DoNotOptimize(RowToSlot[0]);
  }
}
BENCHMARK(BM_SortColumn65535)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// Every other row deleted: 32768 single-row ranges, one compaction.
void BM_DeleteHalf65535(benchmark::State& state) {
  std::vector<RowRange> everyOther;
  for (uint32_t r = 0; r < kHostCapacity; r += 2) everyOther.push_back({r, r});
  for (auto _ : state) {
    state.PauseTiming();
    FillTable();
    state.ResumeTiming();
    uint32_t n = DeleteRows(everyOther);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_DeleteHalf65535)->Unit(benchmark::kMillisecond);

void BM_MoveRow65535(benchmark::State& state) {
  FillTable();
  uint32_t row = 0;
  for (auto _ : state) {
    int to = MoveRowDown(row);
    row = to < 0 ? 0 : static_cast<uint32_t>(to);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_MoveRow65535);

}  // namespace
