#include "app/SavedConfiguration.h"

#include <filesystem>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"
#include "core/Settings.h"

namespace hw {

int LoadSavedConfiguration(ImageStore& store, std::string* detail,
                           const std::function<void(const std::string&)>& openEventLog) {
  currentSettings = std::make_unique<Settings>();
  if (hostGroups[0] == nullptr) CreateGroup(kHostCapacity);
  ClearHosts(0);
  int64_t length = store.LoadImageFromRegistry(configImage.data(), static_cast<uint32_t>(configImage.size()));
  if (length <= 0) {
    std::error_code ec;
    bool exists = std::filesystem::exists(store.path(), ec);
    if (length == ImageStore::kLoadMissing && !exists) return kSavedNone;
    if (detail != nullptr) {
      *detail = "the saved configuration in " + store.path() + " cannot be read" +
                (store.error().empty() ? std::string() : ": " + store.error());
    }
    return length == 0 ? kSavedNone : kSavedUnreadable;
  }
  configImageLength = static_cast<uint32_t>(length);
  int parsed = LoadStartupImage(openEventLog);
  if (parsed != kConfigOk) {
    if (detail != nullptr) *detail = "the saved configuration in " + store.path() + ": " + ConfigResultText(parsed);
    return kSavedUnreadable;
  }
  return kSavedLoaded;
}

}  // namespace hw
