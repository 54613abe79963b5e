#include "engine/SavedConfiguration.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/ConfigImage.h"
#include "core/HostGroup.h"
#include "core/Settings.h"
#include "platform/Tick.h"

namespace hw {

namespace {

int Unreadable(ImageStore& store) {
  store.KeepUnwritten(true);
  return kSavedUnreadable;
}

// Renames from to to, failing rather than replacing a file already there.
int RenameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace

int LoadSavedConfiguration(ImageStore& store, std::string* detail,
                           const std::function<void(const std::string&)>& openEventLog,
                           std::vector<std::string>* warnings) {
  store.KeepUnwritten(false);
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
    std::error_code ec;
    bool exists = std::filesystem::exists(store.path(), ec);
    if (length == ImageStore::kLoadMissing && !exists) return kSavedNone;
    if (detail != nullptr) {
      // The store's own words often begin with the file's name, said already.
      std::string why = store.error();
      if (why.rfind(store.path() + ": ", 0) == 0) why.erase(0, store.path().size() + 2);
      *detail = "the saved configuration in " + store.path() + " cannot be read" + (why.empty() ? "" : ": " + why);
    }
    return length == 0 ? kSavedNone : Unreadable(store);
  }
  configImageLength = static_cast<uint32_t>(length);
  // The image loaded, but its protected password could not be turned back (another
  // machine id): the user must learn why mails will fail to log on.
  std::string passwordError = store.error();
  int parsed = LoadStartupImage(openEventLog, warnings);
  if (parsed != kConfigOk) {
    if (detail != nullptr) *detail = "the saved configuration in " + store.path() + ": " + ConfigResultText(parsed);
    return Unreadable(store);
  }
  if (currentSettings) currentSettings->passwordUnreadable = passwordError;
  if (!passwordError.empty() && detail != nullptr) {
    *detail = "the saved SMTP password cannot be read on this machine (" + passwordError +
              "); set it again, mails that log on fail until then";
  }
  return kSavedLoaded;
}

std::string DamagedStoreName(const std::string& storePath, time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return storePath + ".damaged-" + stamp;
}

bool SetDamagedStoreAside(ImageStore& store, const std::string& aside, std::string* error) {
  if (RenameNoReplace(store.path(), aside) != 0) {
    if (error != nullptr) *error = store.path() + " cannot be renamed to " + aside + ": " + std::strerror(errno);
    return false;
  }
  // A journal left beside it belongs to the damaged file: beside a new store it would
  // be played into that one.
  std::error_code ec;
  const std::string journal = store.path() + "-journal";
  if (std::filesystem::exists(journal, ec) && RenameNoReplace(journal, aside + "-journal") != 0) {
    int err = errno;
    // Without its journal set aside too, the new store must not be made: back again.
    RenameNoReplace(aside, store.path());
    if (error != nullptr) *error = journal + " cannot be renamed to " + aside + "-journal: " + std::strerror(err);
    return false;
  }
  store.KeepUnwritten(false);
  return true;
}

int LoadSavedConfigurationWaiting(ImageStore& store, std::string* detail,
                                  const std::function<void(const std::string&)>& openEventLog,
                                  const std::function<void(const std::string&)>& waiting, uint32_t waitMs,
                                  std::vector<std::string>* warnings) {
  std::string why;
  const Tick start = GetTickCount();
  int loaded = LoadSavedConfiguration(store, &why, openEventLog, warnings);
  for (bool told = false; loaded == kSavedLocked && TickElapsed(start, GetTickCount()) < waitMs;) {
    if (!told && waiting) waiting(why + "; trying again for up to " + std::to_string(waitMs / 1000) + " s");
    told = true;
    // Each attempt itself waits for the lock up to the store's busy time.
    SleepMs(500);
    why.clear();
    loaded = LoadSavedConfiguration(store, &why, openEventLog, warnings);
  }
  if (detail != nullptr) *detail = why;
  return loaded;
}

}  // namespace hw
