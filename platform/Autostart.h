#pragma once
// The start-up entry: an XDG autostart desktop entry, hostwarden.desktop in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), through which the desktop
// starts the program when the user logs on. Its Exec line is the program's current
// full path and " ICON", which nothing reads but is kept as the entry always had it.
#include <string>

namespace hw {

enum AutostartResult {
  kAutostartOk = 0,
  kAutostartFailed = -1,  // the entry could not be written or deleted; error says why
};

std::string DefaultAutostartDir();
// The Exec= value for a program path: quoted as desktop entries demand when the path
// holds a blank or another reserved character, then " ICON".
std::string AutostartExecLine(const std::string& programPath);
// The program's own full path (/proc/self/exe), empty when it cannot be read.
std::string CurrentProgramPath();

// Writes the entry (mode 0644) atomically through ReplaceFile, making its folder when
// missing. dir empty: the default.
AutostartResult SetRunAtStartup(const std::string& dir = {}, std::string* error = nullptr);
// Deletes the entry; a missing entry is success.
AutostartResult ClearRunAtStartup(const std::string& dir = {}, std::string* error = nullptr);

}  // namespace hw
