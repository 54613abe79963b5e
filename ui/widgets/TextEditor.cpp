/*
 * Asks xdg-mime for the default text/plain handler, turns the answer into a command line and
 * starts it detached. The id passes through FindDesktopEntry to a path and through
 * DesktopEntryCommand to an argument list, and an empty result at either step means "not usable",
 * not an error to report. An Exec value is decoded in a fixed order: string escapes, then quoting,
 * then field codes. Whatever fails along the way ends in OpenWithDesktop.
 */
#include "ui/widgets/TextEditor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTextStream>
#include <memory>

#include "ui/DesktopOpen.h"

namespace hw {
namespace {

// The escapes of a desktop entry's string values (\s \n \t \r \\), undone before the
// Exec quoting is read.
QString UnescapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    QChar c = value[i];
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (c != u'\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    QChar next = value[++i];
    switch (next.unicode()) {
      case 's':
        out += u' ';
        break;
      case 'n':
        out += u'\n';
        break;
      case 't':
        out += u'\t';
        break;
      case 'r':
        out += u'\r';
        break;
      case '\\':
        out += u'\\';
        break;
      default:
        // Kept for the Exec quoting, which has escapes of its own.
        out += u'\\';
        out += next;
        break;
    }
  }
  return out;
}

// Order is precedence: the user's own folder comes first, so an entry there wins over a system one
// of the same id. An unset and an empty variable both take the default.
QStringList DataDirs() {
  QStringList dirs;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
  dirs << home;
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) system = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& d : system.split(u':', Qt::SkipEmptyParts)) dirs << d;
  return dirs;
}

// The command must not be empty, since first() is read unchecked. True means only that the program
// was started, not how it ends.
bool StartDetached(const QStringList& command) {
  QProcess process;
  process.setProgram(command.first());
  process.setArguments(command.mid(1));
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace

QStringList SplitExec(const QString& exec) {
  QStringList args;
  QString current;
  bool inQuotes = false;
  // Tells an empty quoted argument from a run of blanks: a "" b gives three arguments, while extra
  // spaces between a and b add none.
  bool haveArg = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    QChar c = exec[i];
    if (inQuotes) {
      // Inside quotes a backslash makes the next character literal, so \" does not close the
      // quote. Outside quotes it is an ordinary character.
      if (c == u'\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == u'"') {
        inQuotes = false;
      } else {
        current += c;
      }
    } else if (c == u' ' || c == u'\t') {
      if (haveArg) args << current;
      current.clear();
      haveArg = false;
    } else if (c == u'"') {
      inQuotes = true;
      haveArg = true;
    } else {
      current += c;
      haveArg = true;
    }
  }
  if (inQuotes) return {};
  if (haveArg) args << current;
  return args;
}

QString FindDesktopEntry(const QString& id) {
  if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QLatin1String(".desktop"))) return {};
  // "vendor-app.desktop" may also live as vendor/app.desktop.
  QStringList names{id};
  QString name = id;
  // Dashes turn into slashes from the left and stay turned: a-b-c.desktop also yields
  // a/b-c.desktop and a/b/c.desktop.
  for (qsizetype dash = name.indexOf(u'-'); dash >= 0; dash = name.indexOf(u'-', dash + 1)) {
    name[dash] = u'/';
    names << name;
  }
  for (const QString& dir : DataDirs()) {
    for (const QString& n : names) {
      QString path = dir + QStringLiteral("/applications/") + n;
      if (QFileInfo(path).isFile()) return path;
    }
  }
  return {};
}

QStringList DesktopEntryCommand(const QString& entryPath, const QString& file) {
  QFile f(entryPath);
  if (entryPath.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&f);
  bool inEntry = false;
  QString exec;
  bool terminal = false;
  bool hidden = false;
  while (!in.atEnd()) {
    QString line = in.readLine().trimmed();
    if (line.startsWith(u'[')) {
      // Any other group header switches reading off, so the Exec of an action group cannot replace
      // the main one.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inEntry || line.startsWith(u'#')) continue;
    qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    QString key = line.left(eq).trimmed();
    QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Exec")) exec = UnescapeValue(value);
    if (key == QLatin1String("Terminal")) terminal = value == QLatin1String("true");
    if (key == QLatin1String("Hidden")) hidden = value == QLatin1String("true");
  }
  // A terminal program started without a terminal would read from and draw into
  // nothing; xdg-open knows better then.
  if (exec.isEmpty() || terminal || hidden) return {};

  QStringList command;
  bool placed = false;
  // Codes are expanded after splitting, so a file path with spaces or quotes stays one argument.
  for (const QString& arg : SplitExec(exec)) {
    if (arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u") ||
        arg == QLatin1String("%U")) {
      command << file;
      placed = true;
      continue;
    }
    // %i, %c, %k and the deprecated codes stand alone or inside an argument; they
    // carry nothing an editor needs.
    QString expanded;
    for (qsizetype i = 0; i < arg.size(); ++i) {
      if (arg[i] == u'%' && i + 1 < arg.size()) {
        QChar code = arg[++i];
        if (code == u'%') expanded += u'%';
        if (code == u'f' || code == u'F' || code == u'u' || code == u'U') {
          expanded += file;
          placed = true;
        }
      } else {
        expanded += arg[i];
      }
    }
    if (!expanded.isEmpty()) command << expanded;
  }
  // Checked before the file is appended; otherwise the file itself would become the program to
  // run.
  if (command.isEmpty()) return {};
  if (!placed) command << file;
  return command;
}

void OpenInTextEditor(const QString& file, QObject* context, std::function<void(int exitCode, QString reason)> done) {
  // Owned by the application rather than by context, so the query can finish after context is
  // gone.
  auto* query = new QProcess(QCoreApplication::instance());
  query->setProgram(QStringLiteral("xdg-mime"));
  query->setArguments({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
  query->setStandardInputFile(QProcess::nullDevice());
  query->setStandardErrorFile(QProcess::nullDevice());

  QPointer<QObject> guard(context);
  bool hasContext = context != nullptr;
  // Shared because each connection holds its own copy of open, and only the first call may act.
  auto settled = std::make_shared<bool>(false);
  auto open = [query, file, guard, hasContext, done, settled](const QString& id) {
    if (*settled) return;
    *settled = true;
    // Deferred, as this runs inside a signal of query itself.
    query->deleteLater();
    // A null guard alone could also mean that no context was given. If one was given and has died,
    // nothing is opened and done is not called.
    if (hasContext && !guard) return;
    QStringList command = id.isEmpty() ? QStringList() : DesktopEntryCommand(FindDesktopEntry(id), file);
    if (!command.isEmpty() && StartDetached(command)) {
      if (done) done(0, QString());
      return;
    }
    OpenWithDesktop(file, guard, done);
  };
  // The exit code is ignored: a failed query that prints nothing gives an empty id, which leads to
  // xdg-open.
  QObject::connect(query, &QProcess::finished, query, [query, open](int, QProcess::ExitStatus) {
    QString out = QString::fromLocal8Bit(query->readAllStandardOutput()).trimmed();
    // The first entry of the first line; mimeapps.list may name several.
    open(out.section(u'\n', 0, 0).section(u';', 0, 0).trimmed());
  });
  QObject::connect(query, &QProcess::errorOccurred, query, [open](QProcess::ProcessError error) {
    // A process that never started emits no finished signal, so this case is settled here. A crash
    // does emit finished and is left to the handler above.
    if (error == QProcess::FailedToStart) open(QString());
  });
  query->start();
}

}  // namespace hw
