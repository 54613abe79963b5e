// The configuration image of a full host table (65535 hosts): writing it, parsing it,
// and taking it through the store and back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/ConfigImage.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"

namespace {

using namespace hw;

// Fills group 0 with kHostCapacity hosts. The library may call a benchmark function several times
// while it settles the iteration count, so this must be repeatable: the group is created only
// once, and the hosts of an earlier run are cleared before new ones are added.
void FillTable() {
  if (hostGroups[0] == nullptr) CreateGroup(kHostCapacity);
  ClearHosts(0);
  currentSettings = std::make_unique<Settings>();
  currentSettings->password = "bench-password";
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AddHost(0);
    h->name = "host " + std::to_string(i);
    h->SetHostName("h" + std::to_string(i) + ".example.net");
    h->description = "rack 12, row 4";
    // A different address for each host, from 0x0A000000 for the first to 0x0A00FFFE for the last
    // of 65535.
    h->ipAddress = 0x0A000000u + i;
  }
}

// Makes a new directory on each call and returns a file path inside it; the caller removes the
// directory.
std::string TempStore() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/hw-bench-XXXXXX";
  return std::string(mkdtemp(tmpl)) + "/registry.db";
}

void BM_WriteImage65535(benchmark::State& state) {
  FillTable();
  int64_t n = 0;
  for (auto _ : state) {
    n = WriteConfigImage(configImage.data(), configImage.size());
    benchmark::DoNotOptimize(n);
  }
  // The size of the last image written; n is declared outside the loop so that it is still there.
  state.counters["bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_WriteImage65535)->Unit(benchmark::kMillisecond);

void BM_ParseImage65535(benchmark::State& state) {
  FillTable();
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  // Copies just the n bytes written, so the parser isn't given the unused rest of configImage.
  std::vector<uint8_t> image(configImage.begin(), configImage.begin() + n);
  for (auto _ : state) {
    ConfigResult r = ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true);
    // RowCount must be exactly full after every parse, so rows piling up from one iteration to the
    // next would also count as a failure.
    if (r != kConfigOk || RowCount != kHostCapacity) state.SkipWithError("parse failed");
  }
}
BENCHMARK(BM_ParseImage65535)->Unit(benchmark::kMillisecond);

void BM_SaveToStore65535(benchmark::State& state) {
  FillTable();
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  std::string path = TempStore();
  // Constructed outside the loop, so its cost isn't timed; every iteration saves the same image
  // through this one store.
  ImageStore store(path);
  for (auto _ : state) {
    if (store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(n)) != 1) state.SkipWithError("save");
  }
  // The parent is the directory TempStore made, so the database goes along with anything else
  // created beside it.
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_SaveToStore65535)->Unit(benchmark::kMillisecond);

void BM_LoadFromStore65535(benchmark::State& state) {
  FillTable();
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  std::string path = TempStore();
  ImageStore store(path);
  // Saved once, untimed, so that every load has an image to find.
  store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(n));
  for (auto _ : state) {
    // Loads over the buffer the image was saved from, offering its whole size; the check below
    // compares only the length with n, not the bytes.
    int64_t got = store.LoadImageFromRegistry(configImage.data(), static_cast<uint32_t>(configImage.size()));
    if (got != n) state.SkipWithError("load");
  }
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_LoadFromStore65535)->Unit(benchmark::kMillisecond);

}  // namespace
