/*
 * Fills the global settings record and host group 0 from the stored image. The globals are first
 * reset to defaults with no hosts, then the store's bytes are read into configImage, and only a
 * load that yields bytes goes on to be parsed. The waiting variant repeats that whole sequence
 * while the store is locked, so each attempt starts from the same state.
 */
#include "app/SavedConfiguration.h"

#include <filesystem>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"
#include "core/Settings.h"
#include "platform/Tick.h"

namespace hw {

int LoadSavedConfiguration(ImageStore& store, std::string* detail,
                           const std::function<void(const std::string&)>& openEventLog) {
  currentSettings = std::make_unique<Settings>();
  if (hostGroups[0] == nullptr) CreateGroup(kHostCapacity);
  ClearHosts(0);
  int64_t length = store.LoadImageFromRegistry(configImage.data(), static_cast<uint32_t>(configImage.size()));
  if (length == ImageStore::kLoadBusy) {
    if (detail != nullptr) {
      *detail = "the saved configuration in " + store.path() + " is locked by another process";
    }
    return kSavedLocked;
  }
  if (length <= 0) {
    // The error_code overload makes a failed check return false instead of throwing. A missing
    // image counts as a first run only when the file is absent too; otherwise the reason goes to
    // detail.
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
  // The image loaded, but its protected password could not be turned back (another
  // machine id): the user must learn why mails will fail to log on.
  std::string passwordError = store.error();
  int parsed = LoadStartupImage(openEventLog);
  if (parsed != kConfigOk) {
    if (detail != nullptr) *detail = "the saved configuration in " + store.path() + ": " + ConfigResultText(parsed);
    return kSavedUnreadable;
  }
  if (currentSettings) currentSettings->passwordUnreadable = passwordError;
  if (!passwordError.empty() && detail != nullptr) {
    *detail = "the saved SMTP password cannot be read on this machine (" + passwordError +
              "); set it again, mails that log on fail until then";
  }
  return kSavedLoaded;
}

int LoadSavedConfigurationWaiting(ImageStore& store, std::string* detail,
                                  const std::function<void(const std::string&)>& openEventLog,
                                  const std::function<void(const std::string&)>& waiting, uint32_t waitMs) {
  std::string why;
  const Tick start = GetTickCount();
  int loaded = LoadSavedConfiguration(store, &why, openEventLog);
  // The limit is tested before each retry, so a waitMs of 0 means a single attempt, and the total
  // can exceed waitMs by one sleep and one attempt. told keeps the notice to one call.
  for (bool told = false; loaded == kSavedLocked && TickElapsed(start, GetTickCount()) < waitMs;) {
    if (!told && waiting) waiting(why + "; trying again for up to " + std::to_string(waitMs / 1000) + " s");
    told = true;
    // Each attempt itself waits for the lock up to the store's busy time.
    SleepMs(500);
    // A clean load writes nothing to its detail, so without this the old lock message would be
    // handed out along with a success.
    why.clear();
    loaded = LoadSavedConfiguration(store, &why, openEventLog);
  }
  if (detail != nullptr) *detail = why;
  return loaded;
}

}  // namespace hw
