// A Qt generic plugin standing in for code a caller slips into the program: as soon as
// it is loaded, it writes into the file HW_CAPABILITY_RECORD names the process's
// effective capabilities (the CapEff line of /proc/self/status) and what opening a
// packet socket, which would read every frame of the machine, came to.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGenericPlugin>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

__attribute__((constructor)) void RecordWhatThePluginMayDo() {
  const char* path = std::getenv("HW_CAPABILITY_RECORD");
  if (path == nullptr) return;
  std::string capEff = "CapEff: unknown";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) capEff = line;
  }
  int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  std::string packet = fd >= 0 ? "opened" : std::strerror(errno);
  if (fd >= 0) close(fd);
  std::ofstream(path) << capEff << "\nAF_PACKET: " << packet << "\n";
}

}  // namespace

class CapabilityProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "CapabilityProbePlugin.json")

 public:
  QObject* create(const QString&, const QString&) override { return nullptr; }
};

#include "CapabilityProbePlugin.moc"
