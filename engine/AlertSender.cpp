/*
 * Turns host snapshots into alert JSON and posts it to the configured Alertmanagers. A round on
 * the sender's thread takes a snapshot, lets Observe open or end alerts in the book, has Due build
 * the batches, posts them, and calls Delivered for those that a target accepted. Due leaves the
 * book unchanged, so a batch that no target accepted is due again in the next round. The thread
 * uses the book and the targets without the lock, which covers the counters and the stop flag.
 */
#include "engine/AlertSender.h"

#include <chrono>
#include <ctime>

#include "core/HostEntry.h"
#include "core/Messages.h"
#include "mail/LocalHostName.h"

namespace hw {
namespace {

// A JSON string: quotes, backslashes and control bytes escaped; bytes that are no
// UTF-8 become U+FFFD, since Alertmanager refuses the whole request for one.
void AppendJson(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out.append(b);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high bits of the lead byte give the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0
      // gives 4. A stray continuation byte such as 0x80 gives 0 and is replaced.
      size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
      // The length test comes first, so that a sequence cut off at the end of the text is not read
      // past it. 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 lie beyond
      // Unicode.
      bool ok = n != 0 && i + n <= text.size() && c >= 0xC2 && c <= 0xF4;
      for (size_t k = 1; ok && k < n; ++k) ok = (p[i + k] & 0xC0) == 0x80;
      if (!ok) {
        out.append("\xEF\xBF\xBD");
        // Only the bad byte is skipped, so what follows is looked at afresh: 0xE2 0x41 becomes
        // U+FFFD and then "A".
        ++i;
        continue;
      }
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

std::string Rfc3339(int64_t wallMs) {
  std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char b[64];
  // For example, 1500 gives 1970-01-01T00:00:01.500Z.
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(wallMs % 1000));
  return b;
}

void AlertBook::Observe(const HostSnapshot& snapshot, int64_t wallMs) {
  std::map<std::string, bool> now;  // the alerts that hold now
  for (const HostSample& h : snapshot.hosts) {
    for (const AlertKind& k : kAlertKinds) {
      if (h.suspended || !k.holds(h)) continue;
      const AlertKind* kind = &k;
      const std::string address = DottedAddress(h.address);
      const std::string host = h.name.empty() ? address : h.name;
      // The NUL bytes keep the three parts from running into each other. Hosts with the same
      // address and name share a key, and so one alert, as their labels would be equal too.
      std::string key = std::string(kind->alertname) + '\0' + address + '\0' + host;
      now[key] = true;
      auto [it, added] = alerts_.try_emplace(key);
      Alert& a = it->second;
      if (added || a.endsAtMs != 0) {
        // New, or back before its resolution went out: a fresh alert.
        a = Alert{};
        a.alertname = kind->alertname;
        a.address = address;
        a.host = host;
        a.summary = "host " + host + " (" + address + ") " + kind->summary;
        a.startsAtMs = wallMs;
      }
    }
  }
  for (auto& [key, a] : alerts_) {
    // An alert ends when its host recovers, is suspended or is no longer in the snapshot. The
    // first end time is kept while the resolution waits to be delivered.
    if (a.endsAtMs == 0 && now.find(key) == now.end()) a.endsAtMs = wallMs;
  }
}

std::vector<AlertBatch> AlertBook::Due(Tick now, int64_t wallMs) const {
  std::vector<AlertBatch> batches;
  for (const auto& [key, a] : alerts_) {
    const bool resolved = a.endsAtMs != 0;
    if (!resolved && a.sent && TickElapsed(a.sentAt, now) < kAlertResendMs) continue;
    // A batch is opened only for an alert that goes into it, so with nothing due the result is
    // empty; 2500 due alerts make batches of 1000, 1000 and 500.
    if (batches.empty() || batches.back().count == kAlertsPerRequest) batches.emplace_back().json = "[";
    AlertBatch& b = batches.back();
    if (b.count > 0) b.json.push_back(',');
    b.json.append("{\"labels\":{\"alertname\":");
    AppendJson(b.json, a.alertname);
    b.json.append(",\"address\":");
    AppendJson(b.json, a.address);
    b.json.append(",\"host\":");
    AppendJson(b.json, a.host);
    b.json.append(",\"instance\":");
    AppendJson(b.json, instance_);
    b.json.append("},\"annotations\":{\"summary\":");
    AppendJson(b.json, a.summary);
    b.json.append("},\"startsAt\":\"").append(Rfc3339(a.startsAtMs));
    b.json.append("\",\"endsAt\":\"").append(Rfc3339(resolved ? a.endsAtMs : wallMs + kAlertLifetimeS * 1000));
    b.json.append("\"}");
    b.keys.push_back(key);
    ++b.count;
  }
  for (AlertBatch& b : batches) b.json.push_back(']');
  return batches;
}

void AlertBook::Delivered(const AlertBatch& batch, Tick now) {
  for (const std::string& key : batch.keys) {
    auto it = alerts_.find(key);
    if (it == alerts_.end()) continue;
    // This reads the alert's present state, not what the batch said. Observe must therefore not
    // run between Due and Delivered, or an alert that ended in between would be erased with its
    // resolution unsent.
    if (it->second.endsAtMs != 0) {
      alerts_.erase(it);
    } else {
      it->second.sent = true;
      it->second.sentAt = now;
    }
  }
}

size_t AlertBook::Active() const {
  size_t n = 0;
  for (const auto& [key, a] : alerts_) n += a.endsAtMs == 0 ? 1 : 0;
  return n;
}

size_t AlertBook::Resolving() const { return alerts_.size() - Active(); }

std::vector<HttpUrl> AlertmanagerUrls(const std::string& setting, std::vector<std::string>* refused) {
  std::vector<HttpUrl> urls;
  size_t at = 0;
  // With "<=", an empty setting or a trailing comma yields one last empty item, which is dropped
  // below without a line in refused.
  while (at <= setting.size()) {
    size_t end = setting.find(',', at);
    if (end == std::string::npos) end = setting.size();
    std::string item = setting.substr(at, end - at);
    at = end + 1;
    size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    item = item.substr(a, b - a + 1);
    HttpUrl url;
    std::string why;
    if (ParseHttpUrl(item, &url, &why)) {
      urls.push_back(url);
    } else if (refused != nullptr) {
      refused->push_back(why);
    }
  }
  return urls;
}

std::string AlertInstanceName() { return LocalHostName(); }

size_t SendDueAlerts(AlertBook& book, std::vector<AlertTarget>& targets, Tick now, int64_t wallMs, uint64_t* failures) {
  size_t delivered = 0;
  const std::vector<AlertBatch> batches = book.Due(now, wallMs);
  for (const AlertBatch& batch : batches) {
    bool any = false;
    for (AlertTarget& t : targets) {
      if (t.backoffMs != 0 && TickBefore(now, t.retryAt)) continue;
      int status = HttpPost(t.url, "/api/v2/alerts", "application/json", batch.json, kAlertPostTimeoutMs);
      if (status >= 200 && status < 300) {
        t.backoffMs = 0;
        // One acceptance is enough. A target that missed the batch gets the alerts that are still
        // active at their next re-send.
        any = true;
      } else {
        // Failures in a row give 1000, 2000, 4000 and so on up to 32000, then 60000 ms. As now is
        // fixed for the round, a target that fails is also skipped for the round's remaining
        // batches.
        t.backoffMs = t.backoffMs == 0 ? kAlertBackoffMinMs : std::min(t.backoffMs * 2, kAlertBackoffMaxMs);
        t.retryAt = now + t.backoffMs;
        if (failures != nullptr) ++*failures;
      }
    }
    if (!any) break;  // the rest waits for a target's retry
    book.Delivered(batch, now);
    ++delivered;
  }
  return delivered;
}

CAlertSender::CAlertSender(MessageTarget& window, std::vector<HttpUrl> urls, std::string instance)
    : window_(window), book_(std::move(instance)) {
  for (HttpUrl& u : urls) targets_.push_back({std::move(u)});
}

CAlertSender::~CAlertSender() { Stop(); }

void CAlertSender::Start() {
  if (!thread_.joinable() && !targets_.empty()) thread_ = std::thread([this] { Run(); });
}

void CAlertSender::Stop() {
  {
    // Setting the flag under the lock keeps Run from missing the wake-up between its check and its
    // sleep. The lock is released before the join, because Run needs it to finish its round.
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t CAlertSender::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

uint64_t CAlertSender::Failures() const {
  std::lock_guard guard(lock_);
  return failures_;
}

void CAlertSender::Run() {
  for (;;) {
    HostSnapshot snapshot;
    if (!RequestHostSnapshot(window_, &snapshot)) return;  // closing
    const int64_t wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    book_.Observe(snapshot, wallMs);
    uint64_t failed = 0;
    size_t sent = SendDueAlerts(book_, targets_, GetTickCount(), wallMs, &failed);
    // Taken only after the posts, so a slow target does not hold up Stop's flag or the counter
    // readers.
    std::unique_lock guard(lock_);
    requests_ += sent;
    failures_ += failed;
    // The next round comes after the poll period, or sooner when a target's back-off
    // ends first.
    uint32_t wait = kAlertPollMs;
    for (const AlertTarget& t : targets_)
      if (t.backoffMs != 0) wait = std::min(wait, TickElapsed(GetTickCount(), t.retryAt));
    if (wake_.wait_for(guard, std::chrono::milliseconds(std::max<uint32_t>(wait, 100)), [this] { return stop_; }))
      return;
  }
}

}  // namespace hw
