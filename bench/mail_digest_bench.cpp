// The window thread's cost of a storm with the mail digest on: every event of a mail
// group joins its digest, then the one mail is made. The digest is sent by the first
// tick after its wait, so a storm's mail leaves digestWaitSeconds plus this cost plus
// at most one tick after its first event.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "notify/MailDigest.h"

namespace hw {
namespace {

void BM_StormIntoOneDigest(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  static std::vector<char> identities(65536);
  std::vector<std::string> addresses;
  for (int i = 0; i < hosts; ++i)
    addresses.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                        std::to_string(i % 256));
  size_t bodyBytes = 0;
  for (auto _ : state) {
    MailDigest digest;
    for (int i = 0; i < hosts; ++i) {
      digest.Add(0,
                 {.host = &identities[i],
                  .time = "Saturday, December 19, 2026  17:46:00",
                  .event = "point is down",
                  .name = "host " + std::to_string(i),
                  .address = addresses[i],
                  .subject = "the host of " + addresses[i] + " is down",
                  .body = "the name is host"},
                 100, {10, 60});
    }
    std::vector<DigestMail> mails;
    digest.TakeDue(110, &mails);
    bodyBytes = mails.at(0).body.size();
    benchmark::DoNotOptimize(mails);
  }
  state.counters["bodyBytes"] = static_cast<double>(bodyBytes);
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(hosts), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StormIntoOneDigest)->Arg(2000)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hw
