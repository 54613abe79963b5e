// Scrapes of /metrics over a full table of 65535 hosts, end to end: the real server on
// loopback, a window thread of the standard library that takes the snapshot, and a
// client that reads the whole answer. Prints per scrape the time until the last byte,
// how long the window thread was held for the snapshot, the answer's size, and the
// process's peak memory growth. Usage: metrics_scrape_load [SCRAPES] [gzip|openmetrics]
#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "engine/HostSnapshot.h"
#include "engine/MetricsServer.h"
#include "platform/StdMessageLoop.h"
#include "tests/support/HttpTestClient.h"

namespace {

using namespace hw;
using Clock = std::chrono::steady_clock;

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The whole answer read and counted, never kept: the memory figure is the server's.
size_t Scrape(uint16_t port, const std::string& headers, std::string* head) {
  int fd = test::ConnectLoopback(port);
  if (fd < 0) return 0;
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: bench\r\n" + headers + "\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  static char buffer[1 << 16];
  size_t total = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (total == 0) head->assign(buffer, static_cast<size_t>(std::min<ssize_t>(n, 12)));
    total += static_cast<size_t>(n);
  }
  close(fd);
  return total;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The window thread's part: takes the snapshot's pieces, timing the longest hold.
class Window : public MessageHandler {
 public:
  LRESULT HandleMessage(uint32_t message, WPARAM, LPARAM lParam) override {
    if (message != WM_HOST_SNAPSHOT) return 0;
    auto start = Clock::now();
    snapshots.Take(reinterpret_cast<HostSnapshot*>(lParam));
    held = std::max(held, Ms(Clock::now() - start));
    return 0;
  }
  HostSnapshots snapshots{nullptr};
  double held = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int scrapes = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string mode = argc > 2 ? argv[2] : "";
  currentSettings = std::make_unique<Settings>();
  CreateGroup(kHostCapacity);
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AppendHost();
    h->name = i % 3 == 0 ? "" : "server-" + std::to_string(i) + ".rack" + std::to_string(i % 40);
    h->ipAddress = htonl(0x0A000000u + i);
    h->sentCount = 1000000 + i;
    h->recvCount = 999000 + i;
    h->rttLast = i % 300;
    h->replyTtl = 64;
    h->eventState = i % 10 == 0 ? kStateDown : kStateUp;
  }
  Window handler;
  StdMessageLoop loop(&handler);
  std::thread window([&] { loop.Run(); });
  MetricsServer server(loop);
  std::string why;
  if (!server.Start("127.0.0.1:0", &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::string headers;
  if (mode == "gzip") headers = "Accept-Encoding: gzip\r\n";
  if (mode == "openmetrics") headers = "Accept: application/openmetrics-text;version=1.0.0\r\n";
  const long before = PeakKb();
  double worst = 0, total = 0;
  size_t bytes = 0;
  for (int i = 0; i < scrapes; ++i) {
    // Past the reuse window, so that every scrape takes a fresh snapshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSnapshotReuseMs + 50));
    auto start = Clock::now();
    std::string head;
    bytes = Scrape(server.Port(), headers, &head);
    double ms = Ms(Clock::now() - start);
    worst = std::max(worst, ms);
    total += ms;
    if (head != "HTTP/1.1 200") {
      std::fprintf(stderr, "scrape %d failed: %s\n", i, head.c_str());
      return 1;
    }
  }
  const long after = PeakKb();
  std::printf(
      "hosts %u, scrapes %d%s%s: worst %.1f ms, mean %.1f ms, window held at most %.2f ms, "
      "answer %zu bytes, peak memory growth %.1f MB (peak %.1f MB)\n",
      kHostCapacity, scrapes, mode.empty() ? "" : ", ", mode.c_str(), worst, total / scrapes, handler.held, bytes,
      (after - before) / 1024.0, after / 1024.0);
  server.Stop();
  loop.MarkClosing();
  loop.Quit();
  window.join();
  DestroyGroups();
  return worst <= 300 ? 0 : 2;
}
