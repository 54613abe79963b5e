#pragma once
// Loading the saved configuration into the settings record and the host table, as the
// start-up does it; shared by the programs and the command line.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config/ImageStore.h"

namespace hw {

enum SavedConfigurationResult : int {
  kSavedLoaded = 0,       // the stored image was parsed into the settings and hosts;
                          // detail may still say that the SMTP password was lost
  kSavedNone = 1,         // nothing stored yet (first run): defaults, no hosts
  kSavedUnreadable = -1,  // something is stored but cannot be read; defaults, no hosts,
                          // and the store is kept unwritten (ImageStore::KeepUnwritten)
                          // until it is set aside
  kSavedLocked = -2,      // another process holds the store locked: defaults, no hosts,
                          // and nothing of it is known, so nothing may be saved over it
};

// How long a program that watches waits for a store that another process holds locked.
inline constexpr uint32_t kStoreLockWaitMs = 20000;

// Makes default settings and an empty host table (creating the group when needed),
// then loads the stored image. openEventLog is called with the log file name when the
// image names one. detail receives why an unreadable or locked image was refused.
// warnings receives a line for each value the entry rules changed on the way in (a
// number out of its range) and each text kept although it is not one line.
int LoadSavedConfiguration(ImageStore& store, std::string* detail = nullptr,
                           const std::function<void(const std::string&)>& openEventLog = {},
                           std::vector<std::string>* warnings = nullptr);

// The name a damaged store is set aside under: its own name and ".damaged-" with the
// local date and time of `when` (YYYYmmdd-HHMMSS).
std::string DamagedStoreName(const std::string& storePath, time_t when);

// Renames the damaged store (and its journal, if one is left) to `aside`, never over
// an existing file, and lets the store be written again, so that the program can start
// empty without losing what may still be recovered from it. False (error says why)
// when it could not be renamed; the store is then still kept unwritten.
bool SetDamagedStoreAside(ImageStore& store, const std::string& aside, std::string* error = nullptr);

// The start-up load of a program that watches: a store that another process holds
// locked is tried again until waitMs have passed, and `waiting` is told once, with
// the reason, before the first retry. kSavedLocked when it stays locked: the program
// must end rather than watch no hosts and later save its defaults over the store.
int LoadSavedConfigurationWaiting(ImageStore& store, std::string* detail,
                                  const std::function<void(const std::string&)>& openEventLog,
                                  const std::function<void(const std::string&)>& waiting,
                                  uint32_t waitMs = kStoreLockWaitMs, std::vector<std::string>* warnings = nullptr);

}  // namespace hw
