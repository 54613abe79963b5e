#pragma once
// Opening a file in the desktop's plain-text editor, whatever the file's name says it
// is: the program of the desktop entry that `xdg-mime query default text/plain` names.
// An entry that cannot be found or used (none set, not found, a program that needs a
// terminal) gives way to xdg-open. Nothing waits on the window thread: the query runs
// as a process of its own, and the editor is started detached with standard input and
// output on /dev/null.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace hw {

// done runs on the window thread while context exists: 0 once the editor (or xdg-open)
// has been started, else an xdg-open exit code or -1, with the reason.
void OpenInTextEditor(const QString& file, QObject* context,
                      std::function<void(int exitCode, QString reason)> done = {});

// The file of the desktop entry `id` ("org.gnome.TextEditor.desktop") in the
// applications folders of XDG_DATA_HOME and XDG_DATA_DIRS (a "-" in the id may stand
// for a sub-folder); empty when there is none.
QString FindDesktopEntry(const QString& id);

// The command line of a desktop entry's Exec key for opening `file`: the field codes
// %f %F %u %U become the file, %% a percent sign, the other codes are dropped; the
// file is appended when the entry names no place for it. Empty when the entry has no
// usable Exec, is hidden, or needs a terminal.
QStringList DesktopEntryCommand(const QString& entryPath, const QString& file);

// Splits an Exec value into arguments by the desktop-entry quoting rules, before the
// field codes are expanded. Empty on a quoting error.
QStringList SplitExec(const QString& exec);

}  // namespace hw
