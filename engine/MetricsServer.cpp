/*
 * Answers /metrics from a view of the hosts and hands other paths to the status pages. A scrape
 * reuses the last view while it is young enough, else it has a new snapshot run through the
 * counters; the request's headers then choose format and compression. The response body shares
 * ownership of its view, so a newer one can replace it during sending.
 */
#include "engine/MetricsServer.h"

#include "core/Messages.h"

namespace hw {

MetricsServer::MetricsServer(MessageTarget& window, uint32_t reuseMs)
    : window_(window),
      reuseMs_(reuseMs),
      pages_(window, reuseMs),
      server_([this](const HttpRequest& r) { return Answer(r); }) {}

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const std::string& listen, std::string* error) { return server_.Start(listen, error); }

void MetricsServer::Stop() { server_.Stop(); }

HttpResponse MetricsServer::Answer(const HttpRequest& request) {
  const size_t mark = request.target.find('?');
  const std::string path = request.target.substr(0, mark);
  if (path != "/metrics") return pages_.Answer(path, mark == std::string::npos ? "" : request.target.substr(mark + 1));
  HttpResponse r;
  const auto now = std::chrono::steady_clock::now();
  if (!last_ || now - lastAt_ >= std::chrono::milliseconds(reuseMs_)) {
    last_.reset();  // one view at a time, unless a slow scraper still reads the last one
    // Expired entries belong to views no answer holds any more; what remains is the number still
    // being sent.
    std::erase_if(sent_, [](const std::weak_ptr<const MetricsView>& v) { return v.expired(); });
    if (sent_.size() >= kMaxViewsInFlight) {
      // last_ is already empty, so the next scrape tries for a new view again.
      r.status = 503;
      r.body = "too many scrapes at once\n";
      return r;
    }
    HostSnapshot snapshot;
    if (!RequestHostSnapshot(window_, &snapshot)) {
      r.status = 503;
      r.body = "Hostwarden is closing\n";
      return r;
    }
    last_ = ContinueSnapshot(counters_, std::move(snapshot));
    lastAt_ = now;
    sent_.push_back(last_);
  }
  const MetricsFormat format = MetricsFormatFor(request.accept);
  const bool gzip = AcceptsGzip(request.acceptEncoding);
  r.contentType = MetricsContentType(format);
  if (gzip) r.contentEncoding = "gzip";
  r.source = MetricsBody(last_, format, gzip);
  return r;
}

}  // namespace hw
