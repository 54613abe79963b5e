#pragma once
// Opening a web address, a mail address or a document with the desktop's own program,
// from the windows. xdg-open picks the program; it is started through QProcess (never a
// shell) with stdin and stdout on /dev/null, because without a graphical browser it falls
// back to a text-mode one that would otherwise read from and draw into whatever the
// program inherited. Nothing waits: the window thread keeps running while xdg-open works,
// and its exit code is handed back once it has ended.
#include <QObject>
#include <QString>
#include <functional>

namespace hw {

// Opens target (an address such as "https://..." or "mailto:...", or an absolute file
// path) with "xdg-open" looked up on PATH. done, when given, runs on the window thread
// once xdg-open has ended, and only while context still exists: exitCode is xdg-open's
// exit code, or -1 when it could not be started or did not end normally; reason is empty
// for 0 and otherwise says what went wrong (DesktopOpenReason). xdg-open keeps running
// when context goes away; only the report is dropped.
void OpenWithDesktop(const QString& target, QObject* context,
                     std::function<void(int exitCode, QString reason)> done = {});

// The text for an xdg-open exit code (-1: it could not be started); empty for 0.
QString DesktopOpenReason(int exitCode);

}  // namespace hw
