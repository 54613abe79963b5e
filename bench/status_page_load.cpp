// The status page over a full table of 65535 hosts: the real server on loopback, a
// window thread of the standard library that takes the snapshots, and 400 days of
// history for one host. Prints, per answer, the time until its last byte with a fresh
// snapshot (the first request after a second) and from the snapshot the last request
// took (the next ones within the second), and the time of the page's own work in the
// process: the host table made from a snapshot, one JSON page of 500 hosts, and the SVG
// of 400 days. Exits 2 when a JSON page of 500 hosts takes 20 ms or more on the server,
// or the 400-day SVG 50 ms or more.
// Usage: status_page_load [ROUNDS]
//        status_page_load serve PORT   (serves until its standard input ends; for
//                                       bench/status_page_paint.sh)
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "engine/HistorySvg.h"
#include "engine/HostSnapshot.h"
#include "engine/MetricsServer.h"
#include "engine/StatusPage.h"
#include "platform/StdMessageLoop.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/SyntheticHistory.h"
#include "tests/support/TempDir.h"

namespace {

using namespace hw;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Window : public MessageHandler {
 public:
  LRESULT HandleMessage(uint32_t message, WPARAM, LPARAM lParam) override {
    if (message != WM_HOST_SNAPSHOT) return 0;
    auto* s = reinterpret_cast<HostSnapshot*>(lParam);
    snapshots.Take(s);
    s->probing = true;
    s->historyFolder = folder;
    return 0;
  }
  HostSnapshots snapshots{nullptr};
  std::string folder;
};

struct Timing {
  double worst = 0, total = 0;
  int count = 0;
  size_t bytes = 0;
  void Add(double ms) {
    worst = std::max(worst, ms);
    total += ms;
    ++count;
  }
};

// The whole answer, timed; false unless it is a 200.
bool Fetch(uint16_t port, const std::string& path, Timing* t) {
  const auto start = Clock::now();
  const std::string answer = test::Get(port, path);
  t->Add(Ms(Clock::now() - start));
  t->bytes = answer.size();
  if (answer.rfind("HTTP/1.1 200", 0) != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), answer.substr(0, 80).c_str());
    return false;
  }
  return true;
}

void Fill() {
  CreateGroup(kHostCapacity);
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AppendHost();
    h->name = i % 3 == 0 ? "" : "server-" + std::to_string(i) + ".rack" + std::to_string(i % 40);
    h->ipAddress = htonl(0x0A000000u + i + 1);
    h->sentCount = 1000000 + i;
    h->recvCount = 999000 + i;
    h->lastRttMicros = 200 + (i * 7919) % 30000;
    h->lostRate = static_cast<float>(i % 10) / 10;
    h->replyTtl = 64;
    h->eventState = i % 10 == 0 ? kStateDown : i % 37 == 0 ? kStateLostRate : kStateUp;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc > 2 && std::string(argv[1]) == "serve";
  const int rounds = !serve && argc > 1 ? std::atoi(argv[1]) : 10;
  currentSettings = std::make_unique<Settings>();
  Fill();
  test::TempDir dir;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (!test::WriteSyntheticHistory(dir.path, "10.0.0.1", test::HostKind::kLossy, now / 60 * 60 - 60)) {
    std::fprintf(stderr, "cannot write the history into %s\n", dir.path.c_str());
    return 1;
  }
  Window handler;
  handler.folder = dir.path;
  StdMessageLoop loop(&handler);
  std::thread window([&] { loop.Run(); });
  MetricsServer server(loop);
  std::string why;
  if (!server.Start(serve ? "127.0.0.1:" + std::string(argv[2]) : "127.0.0.1:0", &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  auto finish = [&](int code) {
    server.Stop();
    loop.MarkClosing();
    loop.Quit();
    window.join();
    DestroyGroups();
    return code;
  };
  if (serve) {
    std::printf("serving %u hosts on 127.0.0.1:%u\n", kHostCapacity, server.Port());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return finish(0);
  }

  // In the process: the table from a snapshot, a page of 500 by each order, the SVG.
  HostSnapshot snapshot;
  snapshot.withDetails = true;
  RequestHostSnapshot(loop, &snapshot);
  auto start = Clock::now();
  const HostTable table(std::move(snapshot));
  const double tableMs = Ms(Clock::now() - start);
  const char* queries[] = {"limit=500", "limit=500&sort=name", "limit=500&sort=rtt&desc=1",
                           "limit=500&offset=30000&sort=address", "limit=500&filter=rack7&state=up&sort=loss"};
  double jsonWorst = 0;
  for (const char* q : queries) {
    Timing t;
    for (int i = 0; i < rounds; ++i) {
      start = Clock::now();
      t.bytes = HostsJson(table, ParseHostQuery(q)).size();
      t.Add(Ms(Clock::now() - start));
    }
    jsonWorst = std::max(jsonWorst, t.worst);
    std::printf("JSON page, %s: worst %.2f ms, mean %.2f ms, %zu bytes\n", q, t.worst, t.total / t.count, t.bytes);
  }
  HistoryFile file;
  file.OpenForReading(HistoryFilePath(dir.path, "10.0.0.1"));
  const auto minutes = file.ReadMinutes();
  const auto hours = ReadHistoryHours(file);
  Timing svg;
  for (int i = 0; i < rounds; ++i) {
    start = Clock::now();
    svg.bytes = HistoryRangeSvg(minutes, hours, file.minuteSlots(), now, 400 * 86400).size();
    svg.Add(Ms(Clock::now() - start));
  }
  std::printf(
      "hosts %u: host table from a snapshot %.1f ms; SVG of 400 days (%zu hours): worst %.2f ms, mean %.2f "
      "ms, %zu bytes\n",
      kHostCapacity, tableMs, hours.size(), svg.worst, svg.total / svg.count, svg.bytes);

  // Over the server: fresh snapshots, then the snapshot of the last request.
  const char* paths[] = {"/api/hosts?limit=500", "/api/hosts?limit=500&sort=name", "/", "/host/10.0.0.1"};
  for (const char* path : paths) {
    Timing fresh, reused;
    for (int i = 0; i < rounds; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSnapshotReuseMs + 50));
      if (!Fetch(server.Port(), path, &fresh) || !Fetch(server.Port(), path, &reused)) return finish(1);
    }
    std::printf(
        "GET %s: fresh snapshot worst %.1f ms, mean %.1f ms; within the second worst %.1f ms, mean %.1f ms; "
        "%zu bytes\n",
        path, fresh.worst, fresh.total / fresh.count, reused.worst, reused.total / reused.count, reused.bytes);
  }
  return finish(jsonWorst < 20 && svg.worst < 50 ? 0 : 2);
}
