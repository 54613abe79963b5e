#pragma once
// What the engine hands to other machines, all of it off until set: the host snapshots
// (which count the state changes on their way to the actions), the /metrics server
// (metricsListen) and the Alertmanager sender (alertmanagerUrl). The engine owns one;
// its window thread answers the snapshot requests through Take.
#include <functional>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "engine/AlertSender.h"
#include "engine/HostSnapshot.h"
#include "engine/MetricsServer.h"

namespace hw {

// Who may use the metrics listener on settings.metricsListen (a valid ADDRESS:PORT):
// open on a loopback address; on any other address only with webPassword set; over
// HTTPS when webCertFile and webKeyFile are set. False, with the reason in words for
// the user (naming the setting to change), when the listener must not start.
bool MetricsAccess(const Settings& settings, HttpAccess* access, std::string* error);

class Exporters {
 public:
  // next: the sink the host events go on to.
  Exporters(MessageTarget& window, HostEventSink* next);
  ~Exporters();
  HostEventSink* Sink() { return &snapshots_; }
  // Starts what the settings ask for; tell gets each failure in words for the user.
  void Start(const Settings& settings, const std::function<void(const std::string&)>& tell);
  // After the window was marked closing: their threads may wait for a snapshot.
  void Stop();
  bool Running() const { return metrics_ != nullptr || alerts_ != nullptr; }
  // Window thread: this instance's hosts for a WM_HOST_SNAPSHOT.
  void Take(HostSnapshot* snapshot) { snapshots_.Take(snapshot); }

 private:
  MessageTarget& window_;
  HostSnapshots snapshots_;
  std::unique_ptr<MetricsServer> metrics_;
  std::unique_ptr<CAlertSender> alerts_;
};

}  // namespace hw
