/*
 * Turns the settings into up to two running exporters, a metrics HTTP server and an Alertmanager
 * sender, and stops them again. Start passes the listener's settings through MetricsAccess before
 * it creates the server; a refusal or a failed start goes to tell as text and does not keep the
 * alert sender from starting.
 */
#include "engine/Exporters.h"

#include "platform/PasswordVerifier.h"

namespace hw {

bool MetricsAccess(const Settings& s, HttpAccess* access, std::string* error) {
  const auto refuse = [&](const std::string& why) {
    if (error) *error = "not listening on " + s.metricsListen + ": " + why;
    return false;
  };
  std::string address;
  uint16_t port = 0;
  if (!ParseListenAddress(s.metricsListen, &address, &port, error)) return false;
  if (!s.webPassword.empty() && !IsPasswordVerifier(s.webPassword))
    return refuse("webPassword holds no password's stored form; set it again (hostwarden --set webPassword=-)");
  if (s.webPassword.empty() && !IsLoopbackAddress(address))
    return refuse(
        "an address other than loopback needs a password; set webPassword (hostwarden --set webPassword=-), or "
        "listen on 127.0.0.1");
  if (s.webCertFile.empty() != s.webKeyFile.empty())
    return refuse("HTTPS needs both webCertFile and webKeyFile; set both, or neither");
  // Filled in only after every check has passed, so a refused call leaves access as it was.
  access->passwordVerifier = s.webPassword;
  access->certFile = s.webCertFile;
  access->keyFile = s.webKeyFile;
  return true;
}

Exporters::Exporters(MessageTarget& window, HostEventSink* next) : window_(window), snapshots_(next) {}

Exporters::~Exporters() { Stop(); }

void Exporters::Start(const Settings& s, const std::function<void(const std::string&)>& tell) {
  if (!s.metricsListen.empty()) {
    HttpAccess access;
    std::string why;
    if (!MetricsAccess(s, &access, &why)) {
      tell("metrics: " + why);
    } else {
      // The access holds for every path of the listener, below its handler.
      metrics_ = std::make_unique<MetricsServer>(window_);
      if (!metrics_->server().Start(s.metricsListen, access, &why)) {
        tell("metrics: " + why);
        // Without the reset, Running would count a server that does not listen.
        metrics_.reset();
      }
    }
  }
  if (!s.alertmanagerUrl.empty()) {
    std::vector<std::string> refused;
    std::vector<HttpUrl> urls = AlertmanagerUrls(s.alertmanagerUrl, &refused);
    for (const std::string& why : refused) tell("alertmanagerUrl: " + why + "; that Alertmanager gets no alerts");
    alerts_ = std::make_unique<CAlertSender>(window_, std::move(urls), AlertInstanceName());
    alerts_->Start();
  }
}

// The pointers stay set, so after an explicit Stop the destructor stops both a second time; their
// Stop must bear being repeated.
void Exporters::Stop() {
  if (metrics_) metrics_->Stop();
  if (alerts_) alerts_->Stop();
}

}  // namespace hw
