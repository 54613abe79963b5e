#include "ui/DesktopOpen.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <memory>

namespace hw {

QString DesktopOpenReason(int exitCode) {
  switch (exitCode) {
    case 0:
      return {};
    case -1:
      return QStringLiteral(
          "The program xdg-open could not be run. It comes with the xdg-utils package; "
          "please make sure it is installed and on the search path.");
    case 1:
      return QStringLiteral("xdg-open did not accept the address (error in command line syntax).");
    case 2:
      return QStringLiteral("The file does not exist.");
    case 3:
      return QStringLiteral(
          "No program was found to open it. Install a web browser or mail program, "
          "or choose a default one in the desktop's settings.");
    case 4:
      return QStringLiteral("The program chosen to open it failed.");
    default:
      return QStringLiteral("xdg-open ended with exit code %1.").arg(exitCode);
  }
}

void OpenWithDesktop(const QString& target, QObject* context, std::function<void(int exitCode, QString reason)> done) {
  // The process belongs to the application, not to the caller: a window closed while
  // xdg-open is still starting the browser must not kill it on the way out.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({target});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  // xdg-open's own complaints (a dozen lines when no browser exists) would only reach
  // the terminal; its exit code says what went wrong, in the caller's words.
  process->setStandardErrorFile(QProcess::nullDevice());

  // A crash is reported by finished (CrashExit); a program that never started only by
  // errorOccurred. Either way the caller hears of the run once.
  struct Pending {
    std::function<void(int, QString)> done;
    QPointer<QObject> context;
    bool hasContext;
    bool reported = false;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(done), context, context != nullptr});
  auto report = [pending, process](int code) {
    if (pending->reported) return;
    pending->reported = true;
    process->deleteLater();
    if (!pending->done || (pending->hasContext && !pending->context)) return;
    pending->done(code, DesktopOpenReason(code));
  };
  QObject::connect(process, &QProcess::finished, process, [report](int exitCode, QProcess::ExitStatus status) {
    report(status == QProcess::NormalExit ? exitCode : -1);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) report(-1);
  });
  process->start();
}

}  // namespace hw
