/*
 * Builds an ordered list of places for the manual, then picks the first that is a regular file.
 */
#include "ui/HelpFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace hw {

namespace {

constexpr QLatin1StringView kHelpFileName("Hostwarden.html");

}  // namespace

QStringList HelpFileCandidates() {
  const QDir programDir(QCoreApplication::applicationDirPath());
  // For a program in /usr/bin, cleanPath turns the second place into
  // /usr/share/hostwarden/Hostwarden.html.
  QStringList places{programDir.filePath(kHelpFileName),
                     QDir::cleanPath(programDir.filePath(QLatin1StringView("../share/hostwarden/") + kHelpFileName))};
  const QString data =
      QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1StringView("hostwarden/") + kHelpFileName);
  if (!data.isEmpty()) places << data;
  return places;
}

QString HelpFilePath() {
  const QStringList places = HelpFileCandidates();
  for (const QString& p : places)
    if (QFileInfo(p).isFile()) return p;
  // front() is valid because the first two places are added unconditionally.
  return places.front();
}

}  // namespace hw
