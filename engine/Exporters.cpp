#include "engine/Exporters.h"

namespace hw {

Exporters::Exporters(MessageTarget& window, HostEventSink* next) : window_(window), snapshots_(next) {}

Exporters::~Exporters() { Stop(); }

void Exporters::Start(const Settings& s, const std::function<void(const std::string&)>& tell) {
  if (!s.metricsListen.empty()) {
    metrics_ = std::make_unique<MetricsServer>(window_);
    std::string why;
    if (!metrics_->Start(s.metricsListen, &why)) {
      tell("metrics: " + why);
      metrics_.reset();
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

void Exporters::Stop() {
  if (metrics_) metrics_->Stop();
  if (alerts_) alerts_->Stop();
}

}  // namespace hw
