// Fuzz entry point for the configuration image parser: no input may crash it, leak,
// or change anything when it is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"

namespace {

std::vector<uint8_t> Snapshot() {
  static std::vector<uint8_t> buf(hw::kConfigImageSize);
  int64_t n = hw::WriteConfigImage(buf.data(), buf.size());
  if (n < 0) std::abort();
  return std::vector<uint8_t>(buf.begin(), buf.begin() + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hw;
  if (hostGroups[0] == nullptr && CreateGroup(kHostCapacity) != 0) std::abort();
  ClearHosts(0);
  currentSettings = std::make_unique<Settings>();
  currentSettings->smtpServer = "before";
  AddHost(0)->name = "kept";
  std::vector<uint8_t> before = Snapshot();

  // Import (one record for everything) and Import & Append (recipients only).
  ConfigResult r = ParseConfigImage(data, size, *currentSettings, *currentSettings, true);
  if (r != kConfigOk && Snapshot() != before) std::abort();
  ClearHosts(0);
  currentSettings = std::make_unique<Settings>();
  AddHost(0)->name = "kept";
  before = Snapshot();
  Settings dropped;
  ConfigResult a = ParseConfigImage(data, size, dropped, *currentSettings, false, ExtensionUse::kHostFields);
  if (a != kConfigOk && Snapshot() != before) std::abort();
  // A sound image is written again without trouble.
  if (r == kConfigOk) Snapshot();
  ClearHosts(0);
  hostGroups[0]->ReclaimRetired();
  return 0;
}
