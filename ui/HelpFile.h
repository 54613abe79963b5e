#pragma once
// Where the manual, Hostwarden.html, is found: beside the program (the build tree), in
// ../share/hostwarden/ from the program's folder (an installed program, wherever it
// was installed), or in hostwarden/ under the XDG data folders. Packages must not keep
// data beside programs in /usr/bin, hence the share/ places.
#include <QString>
#include <QStringList>

namespace hw {

// The places looked at, in order.
QStringList HelpFileCandidates();
// The first candidate that exists; when none does, the first one (beside the program),
// which xdg-open then reports as missing.
QString HelpFilePath();
}  // namespace hw
