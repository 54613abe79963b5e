/*
 * Stores the window's layout in an INI file and applies it again. Saving and restoring must agree
 * on the keys and on the version number, which is checked before the window is touched. Once the
 * geometry is accepted, the other parts are restored one by one, and a part that does not fit is
 * passed over.
 */
#include "ui/WindowLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>

#include "ui/MainWindow.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListView.h"

namespace hw {

namespace {
// Also given to saveState() and restoreState(); raising it makes files saved under the former
// number be ignored.
constexpr int kLayoutVersion = 1;
}

QString DefaultLayoutPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/hostwarden/window-layout.ini");
}

bool SaveWindowLayout(const MainWindow& window, const QString& path) {
  if (path.isEmpty()) return false;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings s(path, QSettings::IniFormat);
  // QSettings starts with the keys already in the file; without this an old sort column would
  // survive a save made while no sort indicator is shown.
  s.clear();
  s.setValue(QStringLiteral("version"), kLayoutVersion);
  s.setValue(QStringLiteral("window/geometry"), window.saveGeometry());
  s.setValue(QStringLiteral("window/state"), window.saveState(kLayoutVersion));
  s.setValue(QStringLiteral("window/splitter"), window.splitter()->saveState());
  QHeaderView* hosts = window.hostView()->horizontalHeader();
  s.setValue(QStringLiteral("hosts/header"), hosts->saveState());
  if (hosts->isSortIndicatorShown()) {
    const int column = hosts->sortIndicatorSection();
    s.setValue(QStringLiteral("hosts/sortColumn"), column);
    s.setValue(QStringLiteral("hosts/sortAscending"), window.hostView()->hostModel()->SortAscending(column));
  }
  s.setValue(QStringLiteral("events/header"), window.eventView()->horizontalHeader()->saveState());
  // Writes the file now, so that the status below covers the write itself.
  s.sync();
  return s.status() == QSettings::NoError;
}

bool RestoreWindowLayout(MainWindow& window, const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  QSettings s(path, QSettings::IniFormat);
  // A missing version reads as 0 and is refused too.
  if (s.value(QStringLiteral("version")).toInt() != kLayoutVersion) return false;
  if (!window.restoreGeometry(s.value(QStringLiteral("window/geometry")).toByteArray())) return false;
  window.restoreState(s.value(QStringLiteral("window/state")).toByteArray(), kLayoutVersion);
  if (window.splitter()->restoreState(s.value(QStringLiteral("window/splitter")).toByteArray())) window.KeepPaneSizes();
  HostListView* hosts = window.hostView();
  hosts->horizontalHeader()->restoreState(s.value(QStringLiteral("hosts/header")).toByteArray());
  bool ok = false;
  // A missing key also reads as 0, a real column, so only ok tells that a sort was saved.
  const int column = s.value(QStringLiteral("hosts/sortColumn")).toInt(&ok);
  // The number comes from a file, so it is checked against the columns there are now.
  if (ok && column >= 0 && column < HostListModel::ColumnCount)
    hosts->SortBy(column, s.value(QStringLiteral("hosts/sortAscending")).toBool());
  window.eventView()->horizontalHeader()->restoreState(s.value(QStringLiteral("events/header")).toByteArray());
  return true;
}

void ForgetWindowLayout(const QString& path) {
  if (!path.isEmpty()) QFile::remove(path);
}

}  // namespace hw
