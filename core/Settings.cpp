/*
 * Holds the default parameter and mail texts, and the settings pointer, which is null until a
 * record is assigned.
 */
#include "core/Settings.h"

namespace hw {

const char* const kDefaultProgramParameters =
    "HOST=<HOST> \"DATATIME=<DATE TIME>\" \"EVENT=<EVENT>\" LOSTRATE=<LOST RATE>";
const char* const kDefaultMailBody =
    "the name is <NAME>\r\nthe IP address is <HOST>\r\nthe datetime is <DATE TIME>\r\nthe EVENT is "
    "<EVENT>\r\nthe lost rate is <LOST RATE>";

std::unique_ptr<Settings> currentSettings;

}  // namespace hw
