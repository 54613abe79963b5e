#pragma once
// The /metrics text: the Prometheus text format 0.0.4, or OpenMetrics 1.0 when the
// scraper asks for it, written directly (six series a host, a handful for the program).
//
// Per host, labels address and host (the name, else the address), and share when the
// list is shared across machines:
//   hostwarden_host_up                 1 up or over the loss threshold, 0 down or not yet settled
//   hostwarden_requests_sent_total     echo requests sent
//   hostwarden_replies_received_total  echo replies accounted; never above the requests
//   hostwarden_rtt_seconds             the last round trip (hosts that replied)
//   hostwarden_state_changes_total     state changes reported as events
//   hostwarden_reply_ttl               the TTL of the last reply (hosts that replied)
// The counters are the exporter's own (MetricsCounters): they continue when an edit
// sets a host's counts back to zero, and start again only with the program.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/HostSnapshot.h"
#include "platform/HttpServer.h"

namespace hw {

enum class MetricsFormat { kText, kOpenMetrics };

// OpenMetrics when the Accept header names application/openmetrics-text, else text.
MetricsFormat MetricsFormatFor(std::string_view accept);
const char* MetricsContentType(MetricsFormat format);
// True when Accept-Encoding offers gzip (and does not refuse it with q=0).
bool AcceptsGzip(std::string_view acceptEncoding);

// A label value as both formats write it: backslash, double quote and line feed
// escaped; bytes that are no UTF-8 become U+FFFD, since a scraper refuses the whole
// answer for one bad byte.
std::string EscapeLabelValue(std::string_view value);

// The exporter's counters per series identity, carried from scrape to scrape. Only the
// metrics thread uses it.
class MetricsCounters {
 public:
  // Turns the raw counts of the view's snapshot into the continued totals and fills
  // each host's label set.
  void Continue(struct MetricsView& view);
  size_t Tracked() const { return series_.size(); }

 private:
  struct Series {
    uint32_t lastSent = 0, lastReceived = 0, lastChanges = 0;
    uint64_t baseSent = 0, baseReceived = 0, baseChanges = 0;
    uint64_t sent = 0, received = 0;
    uint64_t seen = 0;
  };
  // By a 64-bit hash of the label set: the labels themselves would double the memory.
  std::unordered_map<uint64_t, Series> series_;
  uint64_t round_ = 0;
};

// A continued snapshot: hosts' counters are the totals (64-bit, kept beside it).
struct MetricsView {
  HostSnapshot snapshot;
  std::vector<uint64_t> sent, received, changes;
};

// Produces the answer for one view in pieces of about 64 KiB, gzipped when asked.
std::unique_ptr<HttpBody> MetricsBody(std::shared_ptr<const MetricsView> view, MetricsFormat format, bool gzip);
// The whole answer at once (tests, and the benchmark's comparison).
std::string RenderMetrics(const MetricsView& view, MetricsFormat format);
// Builds a view from a snapshot through the counters.
std::shared_ptr<MetricsView> ContinueSnapshot(MetricsCounters& counters, HostSnapshot snapshot);

}  // namespace hw
