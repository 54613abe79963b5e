/*
 * Builds the one-line message for a result code: the switch picks the sentence, and any system
 * text follows it after a colon.
 */
#include "config/ConfigResult.h"

namespace hw {

std::string ConfigResultText(int result, const std::string& fileName, const std::string& detail) {
  // Worded to open a sentence, so each case that uses it only adds the predicate; an empty name
  // still reads properly.
  std::string file = fileName.empty() ? "the configuration" : "the configuration file \"" + fileName + "\"";
  std::string text;
  switch (result) {
    case kConfigOk:
      text = "done";
      break;
    case kConfigCannotOpen:
      text = file + " could not be opened";
      break;
    case kConfigTooLong:
      text = file + " is longer than 8 MiB and was not read";
      break;
    case kConfigShortRead:
      text = file + " could not be read whole";
      break;
    case kConfigUnknownTag:
      text = file + " is not a configuration file";
      break;
    case kConfigDamaged:
      text = file + " is damaged and was not read";
      break;
    case kConfigTooLarge:
      text = "the configuration would pass 8 MiB and was not saved";
      break;
    case kConfigNotSaved:
      text = "the configuration could not be saved";
      break;
    case kConfigCannotWrite:
      text = file + " could not be written";
      break;
    // The parameter is a plain int, so a value outside the enum can arrive; its number is kept, as
    // in "unknown configuration result 7".
    default:
      text = "unknown configuration result " + std::to_string(result);
      break;
  }
  // Applies to every code, so even success with a detail gives "done: " and that detail.
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace hw
