#pragma once
// The window's layout as the user left it: its geometry and maximised state, the
// toolbar's place and the bars shown, the splitter, both lists' column widths and
// order, and the host list's sort column and direction. Kept in a file of its own in
// the configuration folder, never in the configuration store: it is the user's desk,
// not the program's configuration. New Template forgets it.
#include <QString>

namespace hw {

class MainWindow;

// $XDG_CONFIG_HOME/hostwarden/window-layout.ini
QString DefaultLayoutPath();

// Writes the window's layout to `path`; false when the file could not be written.
bool SaveWindowLayout(const MainWindow& window, const QString& path);
// Applies a layout saved before (the host list sorted again as it was); false, changing
// nothing, when there is none or it is not one.
bool RestoreWindowLayout(MainWindow& window, const QString& path);
// Removes the saved layout.
void ForgetWindowLayout(const QString& path);

}  // namespace hw
