#pragma once
// The /metrics endpoint and the status page (StatusPage.h) beside it: an HttpServer whose thread asks the window thread
// for a host snapshot (Send WM_HOST_SNAPSHOT), continues the counters and renders the answer in pieces as the scraper
// takes them. Scrapes within kSnapshotReuseMs share one snapshot, so that several scrapers (an HA pair of Prometheus)
// cost the window one walk.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/MetricsExposition.h"
#include "engine/StatusPage.h"
#include "platform/HttpServer.h"
#include "platform/MessageTarget.h"

namespace hw {

inline constexpr uint32_t kSnapshotReuseMs = 1000;
// Views still being sent at once: each holds a copy of the table's figures (about 15 MB
// at 65535 hosts) until its scraper has read it, so slow scrapers beyond this get
// "503 too many scrapes at once" instead of more memory.
inline constexpr size_t kMaxViewsInFlight = 2;

class MetricsServer {
 public:
  // reuseMs: how long one snapshot serves further scrapes (tests set 0).
  explicit MetricsServer(MessageTarget& window, uint32_t reuseMs = kSnapshotReuseMs);
  ~MetricsServer();
  // Listens on "ADDRESS:PORT"; false with the reason in *error.
  bool Start(const std::string& listen, std::string* error = nullptr);
  // Before the window thread joins anything it must have marked the window closing
  // (a scrape waiting on it then gives up).
  void Stop();
  uint16_t Port() const { return server_.Port(); }
  HttpServer& server() { return server_; }

 private:
  HttpResponse Answer(const HttpRequest& request);

  MessageTarget& window_;
  uint32_t reuseMs_;
  MetricsCounters counters_;
  std::shared_ptr<const MetricsView> last_;
  std::vector<std::weak_ptr<const MetricsView>> sent_;  // views handed to answers
  std::chrono::steady_clock::time_point lastAt_;
  StatusPages pages_;
  HttpServer server_;
};

}  // namespace hw
