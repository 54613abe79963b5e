#pragma once
// Results of the configuration readers, the writer, the store image and the file
// commands. 0 is success; every other code is a refusal that left the settings, the
// host table and the stored image as they were, except where noted.
#include <string>

namespace hw {

enum ConfigResult : int {
  kConfigOk = 0,
  kConfigCannotOpen = -1,   // the file cannot be opened
  kConfigTooLong = -2,      // the file (or the image) is longer than 8 MiB
  kConfigShortRead = -3,    // the file cannot be read whole
  kConfigUnknownTag = -4,   // not a configuration image: none of the four version tags
  kConfigDamaged = -5,      // a string, count or field runs past the end, or more than 256 recipients
  kConfigTooLarge = -6,     // the image would pass 8 MiB when written; nothing was saved or exported
  kConfigNotSaved = -7,     // the store could not be written; the change is in force but not stored
  kConfigCannotWrite = -8,  // an exported file could not be created or written; an earlier file is kept
};

// The text the windows and the headless runner show for a result. fileName is the
// file the command worked on (may be empty); detail is the system's own text, if any.
std::string ConfigResultText(int result, const std::string& fileName = {}, const std::string& detail = {});

}  // namespace hw
