#pragma once
// Alerts for Alertmanager: every host of this instance's share whose state is one of
// kAlertKinds is an active alert, POSTed to /api/v2/alerts of each configured
// Alertmanager. An active alert is sent at once, then again every kAlertResendMs with
// endsAt kAlertLifetimeS ahead, so that Alertmanager lets it expire by itself should
// this instance vanish; at recovery it is sent once more with endsAt now. A request
// carries at most kAlertsPerRequest alerts.
//
// AlertBook holds the decisions and takes the tick and the wall-clock time from its
// caller; CAlertSender runs it on a thread of its own, which takes a host snapshot from
// the window thread every kAlertPollMs, so a slow or unreachable Alertmanager holds up
// nothing but that thread: each one is tried again after a back-off that doubles from
// kAlertBackoffMinMs to kAlertBackoffMaxMs.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/HostSnapshot.h"
#include "platform/HttpClient.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"

namespace hw {

inline constexpr uint32_t kAlertResendMs = 60000;
inline constexpr int64_t kAlertLifetimeS = 180;
inline constexpr size_t kAlertsPerRequest = 1000;
inline constexpr uint32_t kAlertPollMs = 5000;
inline constexpr uint32_t kAlertBackoffMinMs = 1000;
inline constexpr uint32_t kAlertBackoffMaxMs = 60000;
inline constexpr uint32_t kAlertPostTimeoutMs = 5000;

// What raises an alert, and its name. A host may hold several at once (down and
// flapping, say).
struct AlertKind {
  bool (*holds)(const HostSample&);
  const char* alertname;
  const char* summary;  // follows "host NAME (ADDRESS) "
};
inline constexpr AlertKind kAlertKinds[] = {
    {[](const HostSample& h) { return h.state == kStateDown; }, "HostDown", "is down"},
    {[](const HostSample& h) { return h.state == kStateUnreachable; }, "HostUnreachable",
     "is unreachable: its parent is down"},
    {[](const HostSample& h) { return h.degraded; }, "HostDegraded", "answers over its round-trip limit"},
    {[](const HostSample& h) { return h.flapping; }, "HostFlapping", "is flapping"},
};

// The alert JSON of a request: one array of alerts.
struct AlertBatch {
  std::string json;
  std::vector<std::string> keys;  // the alerts it carries
  size_t count = 0;
};

class AlertBook {
 public:
  explicit AlertBook(std::string instance) : instance_(std::move(instance)) {}
  // Takes the hosts' states: new alerts become due, ended ones are resolved.
  void Observe(const HostSnapshot& snapshot, int64_t wallMs);
  // The requests due at `now`: new alerts, re-sends and resolutions, in batches.
  std::vector<AlertBatch> Due(Tick now, int64_t wallMs) const;
  // A batch went to at least one Alertmanager: its alerts count as sent at `now`, its
  // resolutions are done.
  void Delivered(const AlertBatch& batch, Tick now);
  size_t Active() const;
  size_t Resolving() const;

 private:
  struct Alert {
    std::string alertname, address, host, summary;
    int64_t startsAtMs = 0;
    int64_t endsAtMs = 0;  // resolved at; 0 while active
    bool sent = false;
    Tick sentAt = 0;
  };
  std::string instance_;
  std::map<std::string, Alert> alerts_;  // by alertname and host labels
};

// Splits the setting: URLs separated by commas, blanks around them ignored. Each must
// be http://HOST[:PORT][/PATH]; the ones that are not are left out, with a line each
// in *refused.
std::vector<HttpUrl> AlertmanagerUrls(const std::string& setting, std::vector<std::string>* refused = nullptr);
// The alerts' instance label: this machine's name.
std::string AlertInstanceName();
// An RFC 3339 UTC time with milliseconds.
std::string Rfc3339(int64_t wallMs);

// An Alertmanager and its back-off (0: not failing).
struct AlertTarget {
  HttpUrl url;
  Tick retryAt = 0;
  uint32_t backoffMs = 0;
};

class CAlertSender {
 public:
  CAlertSender(MessageTarget& window, std::vector<HttpUrl> urls, std::string instance);
  ~CAlertSender();
  void Start();
  // Ends the thread (a request in flight ends within its time-out). The window must be
  // marked closing before, since the thread may wait for a snapshot.
  void Stop();
  // For the tests: what was delivered so far, and failed attempts.
  uint64_t Requests() const;
  uint64_t Failures() const;

 private:
  void Run();
  MessageTarget& window_;
  std::vector<struct AlertTarget> targets_;
  AlertBook book_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  uint64_t requests_ = 0, failures_ = 0;
};

// One round of sending, for the sender's thread and the tests: posts every due batch
// to every target not in its back-off; a target that fails backs off. Returns the
// batches delivered.
size_t SendDueAlerts(AlertBook& book, std::vector<AlertTarget>& targets, Tick now, int64_t wallMs,
                     uint64_t* failures = nullptr);

}  // namespace hw
