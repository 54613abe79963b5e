#pragma once
// Loading the saved configuration into the settings record and the host table, as the
// start-up does it; shared by the programs and the command line.
#include <string>

#include "config/ImageStore.h"

namespace hw {

enum SavedConfigurationResult : int {
  kSavedLoaded = 0,  // detail may still say that the SMTP password was lost       // the stored image was parsed into
                     // the settings and hosts
  kSavedNone = 1,    // nothing stored yet (first run): defaults, no hosts
  kSavedUnreadable = -1,  // something is stored but cannot be read; defaults, no hosts
};

// Makes default settings and an empty host table (creating the group when needed),
// then loads the stored image. openEventLog is called with the log file name when the
// image names one. detail receives why an unreadable image was refused.
int LoadSavedConfiguration(ImageStore& store, std::string* detail = nullptr,
                           const std::function<void(const std::string&)>& openEventLog = {});

}  // namespace hw
