/*
 * Turns a snapshot of hosts and program counts into the scrape text, in pieces rather than as one
 * string. ContinueSnapshot first has MetricsCounters replace raw counts, which can fall back, by
 * totals that keep rising, and write each host's label set. A Renderer then walks the families in
 * enum order and, inside a per-host family, the hosts, remembering its place between calls. Body
 * wraps it for the HTTP server and compresses if asked, while RenderMetrics loops over the same
 * Renderer. The view must have been through the counters before it is rendered, since the samples
 * read its labels and totals.
 */
#include "engine/MetricsExposition.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/HostEntry.h"
#include "engine/Version.h"
#include "platform/Gzip.h"

namespace hw {
namespace {

// The size a plain piece is filled to, and the amount of text rendered per step before
// compression.
constexpr size_t kPieceBytes = 64 * 1024;

// Folds ASCII letters alone, whatever the locale, which is enough for header tokens.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Length of the UTF-8 sequence at p (1..4), or 0 when it is none.
size_t Utf8Length(const unsigned char* p, size_t left) {
  // The caller passes at least one byte. The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx
  // is 2, 1110xxxx is 3, 11110xxx is 4. A continuation byte in the lead position matches none and
  // yields 0.
  unsigned char c = p[0];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                   // overlong
  if (n == 3 && c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
  // Four-byte forms must lie in U+10000 to U+10FFFF: F0 needs a second byte from 90, F4 one below
  // 90.
  if (n == 4 && ((c == 0xF0 && p[1] < 0x90) || c > 0xF4 || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return n;
}

// A 64-bit value has at most 20 digits, so the buffer suffices. to_chars writes no terminator,
// hence the append up to r.ptr.
void AppendNumber(std::string& out, uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// The values index kFamilyInfo and set the order of output; kFamilies is the count and must stay
// last.
enum Family {
  kBuildInfo,
  kHostsWatched,
  kKernelDrops,
  kSendErrors,
  kRoomWaits,
  kHostUp,
  kRequestsSent,
  kRepliesReceived,
  kRtt,
  kStateChanges,
  kReplyTtl,
  kFamilies,
};

struct FamilyInfo {
  const char* name;  // as the samples are named
  const char* type;
  const char* help;
  bool perHost;
};

// Rows must stand in the order of Family. A row left out at the end would still compile and leave
// null names.
constexpr FamilyInfo kFamilyInfo[kFamilies] = {
    {"hostwarden_build_info", "gauge", "The running version.", false},
    {"hostwarden_hosts_watched", "gauge", "Hosts this instance watches (its share of the list).", false},
    {"hostwarden_kernel_drops_total", "counter", "ICMP datagrams the kernel dropped for want of buffer room.", false},
    {"hostwarden_send_errors_total", "counter", "Echo requests the socket refused to send.", false},
    {"hostwarden_room_waits_total", "counter", "Times a probe pass waited for room in the receive queue.", false},
    {"hostwarden_host_up", "gauge", "1 when the host is up, 0 when it is down or not yet settled.", true},
    {"hostwarden_requests_sent_total", "counter", "Echo requests sent to the host.", true},
    {"hostwarden_replies_received_total", "counter", "Echo replies accounted for the host.", true},
    {"hostwarden_rtt_seconds", "gauge", "The host's last round trip.", true},
    {"hostwarden_state_changes_total", "counter", "State changes of the host reported as events.", true},
    {"hostwarden_reply_ttl", "gauge", "The TTL of the host's last echo reply.", true},
};

// Writes the family's head: OpenMetrics names a counter without its _total and an
// info series without its _info.
void AppendHead(std::string& out, Family f, MetricsFormat format) {
  const FamilyInfo& info = kFamilyInfo[f];
  std::string_view name = info.name;
  std::string_view type = info.type;
  if (format == MetricsFormat::kOpenMetrics) {
    // Drops "_total", which the name of each counter in the table ends with. The samples keep the
    // full name; just the HELP and TYPE lines use the short one.
    if (type == "counter") name.remove_suffix(6);
    if (f == kBuildInfo) {
      name.remove_suffix(5);
      type = "info";
    }
  }
  out.append("# HELP ").append(name).append(" ").append(info.help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Writes the single sample of a program family. The default branch prints the room waits, so a new
// program family needs a case of its own.
void AppendProgram(std::string& out, const MetricsView& v, Family f) {
  const HostSnapshot& s = v.snapshot;
  out.append(kFamilyInfo[f].name);
  switch (f) {
    case kBuildInfo:
      out.append("{version=\"").append(EscapeLabelValue(kProgramVersion)).append("\"} 1\n");
      return;
    case kHostsWatched:
      out.append(" ");
      AppendNumber(out, s.hosts.size());
      break;
    case kKernelDrops:
      out.append(" ");
      AppendNumber(out, s.kernelDrops);
      break;
    case kSendErrors:
      out.append(" ");
      AppendNumber(out, s.sendErrors);
      break;
    default:
      out.append(" ");
      AppendNumber(out, s.roomWaits);
      break;
  }
  out.append("\n");
}

// One host's sample of a per-host family; nothing for a round trip or TTL not known.
void AppendHost(std::string& out, const MetricsView& v, size_t i, Family f) {
  const HostSample& h = v.snapshot.hosts[i];
  // Leaving the sample out keeps an unknown round trip from being read as a real 0.
  if ((f == kRtt || f == kReplyTtl) && !h.replied) return;
  out.append(kFamilyInfo[f].name).append(h.labels).append(" ");
  switch (f) {
    case kHostUp:
      out.append(h.state == kStateUp || h.state == kStateLostRate ? "1" : "0");
      break;
    case kRequestsSent:
      AppendNumber(out, v.sent[i]);
      break;
    case kRepliesReceived:
      AppendNumber(out, v.received[i]);
      break;
    case kRtt: {
      // The round trip to the microsecond, in seconds.
      const uint32_t us = h.rttMicros;
      // Whole seconds, then six padded digits: 1234 microseconds become "0" and ".001234". The
      // fraction takes seven characters and the terminator, just filling the buffer.
      AppendNumber(out, us / 1000000);
      char frac[8];
      std::snprintf(frac, sizeof frac, ".%06u", us % 1000000);
      out.append(frac);
      break;
    }
    case kStateChanges:
      AppendNumber(out, v.changes[i]);
      break;
    default:
      AppendNumber(out, h.ttl);
      break;
  }
  out.append("\n");
}

// A resumable walk over families and hosts. Callers repeat Fill until it returns false, because a
// true result may have nothing left behind it but the closing step.
class Renderer {
 public:
  Renderer(const MetricsView& view, MetricsFormat format) : view_(view), format_(format) {}
  // Appends at least about `bytes` (unless the end comes first); false once done.
  bool Fill(std::string& out, size_t bytes) {
    const size_t hosts = view_.snapshot.hosts.size();
    while (family_ < kFamilies) {
      const auto f = static_cast<Family>(family_);
      // The flag is needed besides the index: if the head alone reaches the limit, the next call
      // starts again at host 0 and must not write the head twice.
      if (index_ == 0 && !headDone_) {
        AppendHead(out, f, format_);
        headDone_ = true;
      }
      if (!kFamilyInfo[f].perHost) {
        AppendProgram(out, view_, f);
        ++family_;
        headDone_ = false;
      } else {
        while (index_ < hosts && out.size() < bytes) AppendHost(out, view_, index_++, f);
        // The piece is full in the middle of a family; index_ already points at the next host.
        if (index_ < hosts) return true;
        ++family_;
        index_ = 0;
        headDone_ = false;
      }
      // After the last family this still returns true, so that the next call gets to the end mark
      // below.
      if (out.size() >= bytes) return family_ < kFamilies || !eofDone_;
    }
    if (format_ == MetricsFormat::kOpenMetrics && !eofDone_) out.append("# EOF\n");
    eofDone_ = true;
    return false;
  }

 private:
  // A reference, so the view must outlive the renderer; Body holds a shared pointer for that.
  const MetricsView& view_;
  MetricsFormat format_;
  int family_ = 0;
  size_t index_ = 0;
  bool headDone_ = false;
  bool eofDone_ = false;
};

class Body : public HttpBody {
 public:
  Body(std::shared_ptr<const MetricsView> view, MetricsFormat format, bool gzip)
      : view_(std::move(view)), renderer_(*view_, format) {
    if (gzip) gzip_ = std::make_unique<GzipStream>();
  }
  bool Next(std::string* out) override {
    // The piece is appended to whatever the caller's string already holds, so sizes are measured
    // from here.
    const size_t start = out->size();
    if (!gzip_) return renderer_.Fill(*out, start + kPieceBytes);
    // Compressed pieces are much smaller: render until one is worth a chunk.
    bool more = true;
    // A compressor may hold input back and return little or nothing for one step, so text is fed
    // in until 16 KiB have come out or the renderer is done.
    while (more && out->size() - start < kPieceBytes / 4) {
      text_.clear();
      more = renderer_.Fill(text_, kPieceBytes);
      gzip_->Add(text_, out);
    }
    // The gzip trailer may follow just the last text; without it the stream would be incomplete.
    if (!more) gzip_->Finish(out);
    return more;
  }

 private:
  // Declared before renderer_, which is constructed from *view_; swapping the two would bind the
  // renderer to a null view.
  std::shared_ptr<const MetricsView> view_;
  Renderer renderer_;
  std::unique_ptr<GzipStream> gzip_;
  std::string text_;
};

}  // namespace

MetricsFormat MetricsFormatFor(std::string_view accept) {
  return Lower(accept).find("application/openmetrics-text") != std::string::npos ? MetricsFormat::kOpenMetrics
                                                                                 : MetricsFormat::kText;
}

const char* MetricsContentType(MetricsFormat format) {
  return format == MetricsFormat::kOpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                               : "text/plain; version=0.0.4; charset=utf-8";
}

// The first gzip item decides. "br, gzip;q=0.5" gives true, "gzip;q=0" false, and a header without
// gzip false.
bool AcceptsGzip(std::string_view acceptEncoding) {
  std::string text = Lower(acceptEncoding);
  size_t at = 0;
  // An empty header makes one pass with an empty item. After the last item, at is size + 1 and the
  // loop ends.
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    at = end + 1;
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    // Accepts "gzip" alone or followed by parameters, so that a longer word such as "gzipped" does
    // not match.
    if (item.rfind("gzip", 0) != 0 || (item.size() > 4 && item[4] != ';')) continue;
    size_t q = item.find(";q=");
    return q == std::string::npos || std::strtod(item.c_str() + q + 3, nullptr) > 0;
  }
  return false;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  size_t i = 0;
  while (i < value.size()) {
    unsigned char c = p[i];
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      size_t n = Utf8Length(p + i, value.size() - i);
      // One bad byte is replaced and reading resumes at the next: C3 28 becomes U+FFFD and "(".
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
        continue;
      }
      out.append(value.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

// Run this once per view: it empties the host names, and a second run would label named hosts by
// address. Example: a host seen at 100 sent and then at 5 gets baseSent 100 and a total of 105.
void MetricsCounters::Continue(MetricsView& view) {
  ++round_;
  HostSnapshot& snap = view.snapshot;
  const size_t n = snap.hosts.size();
  view.sent.assign(n, 0);
  view.received.assign(n, 0);
  view.changes.assign(n, 0);
  const std::string share = snap.shareCount > 1 ? ",share=\"" + std::to_string(snap.shareIndex) + "\"" : "";
  series_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    HostSample& h = snap.hosts[i];
    const std::string address = DottedAddress(h.address);
    h.labels.clear();
    h.labels.append("{address=\"").append(address).append("\",host=\"");
    h.labels.append(EscapeLabelValue(h.name.empty() ? address : h.name)).append("\"").append(share).append("}");
    // The identity covers the whole label set, so a renamed host gets a new series that starts
    // from its raw counts.
    uint64_t id = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : h.labels) id = (id ^ c) * 1099511628211ull;
    // Swapping with an empty string releases the memory, where clear() would usually keep the
    // buffer.
    std::string().swap(h.name);  // in the labels now
    Series& s = series_[id];
    // A count lower than the last one seen was set back by an edit: what it had
    // reached stays in the total, and the new count adds to it.
    if (h.sent < s.lastSent) s.baseSent += s.lastSent;
    if (h.received < s.lastReceived) s.baseReceived += s.lastReceived;
    if (h.stateChanges < s.lastChanges) s.baseChanges += s.lastChanges;
    // The raw counts are kept here, not the totals, since the next scrape compares raw with raw.
    s.lastSent = h.sent;
    s.lastReceived = h.received;
    s.lastChanges = h.stateChanges;
    s.sent = std::max(s.sent, s.baseSent + h.sent);
    // Never more replies than requests, and never fewer than at the last scrape.
    s.received = std::max(s.received, std::min(s.baseReceived + h.received, s.sent));
    // Marks the series as present in this round; the sweep after the loop erases those with an
    // older mark.
    s.seen = round_;
    view.sent[i] = s.sent;
    view.received[i] = s.received;
    view.changes[i] = s.baseChanges + h.stateChanges;
  }
  // Series of hosts that are gone are forgotten: a host listed again starts from 0.
  for (auto it = series_.begin(); it != series_.end();) it = it->second.seen != round_ ? series_.erase(it) : ++it;
}

std::shared_ptr<MetricsView> ContinueSnapshot(MetricsCounters& counters, HostSnapshot snapshot) {
  auto view = std::make_shared<MetricsView>();
  view->snapshot = std::move(snapshot);
  counters.Continue(*view);
  return view;
}

std::unique_ptr<HttpBody> MetricsBody(std::shared_ptr<const MetricsView> view, MetricsFormat format, bool gzip) {
  return std::make_unique<Body>(std::move(view), format, gzip);
}

std::string RenderMetrics(const MetricsView& view, MetricsFormat format) {
  std::string out;
  Renderer r(view, format);
  // The limit is a total length, so it has to move up with the text already written.
  while (r.Fill(out, out.size() + kPieceBytes)) {
  }
  return out;
}

}  // namespace hw
