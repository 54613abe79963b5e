#include "ui/DesktopProgram.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <cstdio>

#include "config/ConfigResult.h"
#include "config/FileCommands.h"
#include "core/Messages.h"
#include "engine/HostStatus.h"
#include "engine/InstanceSocket.h"
#include "engine/Version.h"
#include "qt/ExitSignals.h"
#include "ui/DesktopNotifications.h"
#include "ui/MainWindow.h"
#include "ui/QtUserMessages.h"
#include "ui/TextConvert.h"
#include "ui/TrayIcon.h"
#include "ui/WindowLayout.h"
#include "ui/dialogs/TestMailRelay.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListView.h"

namespace hw {
namespace {

// Asks the first instance to show its window. False when none listens (a headless
// one holds the lock) or it does not take the request.
bool AskRunningToShow(const std::string& path) {
  std::string answer;
  return AskRunningInstance(path, kShowRequest, &answer, nullptr, 1000) == kAnswered;
}

}  // namespace

QIcon ProgramIcon() {
  static const QIcon icon =
      QIcon::fromTheme(QStringLiteral("hostwarden"), QIcon(QStringLiteral(":/icons/hostwarden.svg")));
  return icon;
}

DesktopProgram::DesktopProgram(DesktopOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      channel_([this] { return StatusText(engine_->Probing(), engine_->ProbingNote()); },
               [this] {
                 if (window_ && !closed_) window_->ShowAndRaise();
               }) {
  hosts_ = std::make_unique<HostListModel>();
  events_ = std::make_unique<EventListModel>();
  messages_ = std::make_unique<QtUserMessages>();
  notifications_ = std::make_unique<DesktopNotifications>(
      events_.get(), [this](const std::string& why) { messages_->ReportNotice(why); });
  connect(notifications_.get(), &DesktopNotifications::openRequested, this, [this](const QStringList& addresses) {
    if (!window_ || closed_) return;
    window_->ShowAndRaise();
    SelectListedHosts(window_->hostView(), addresses);
  });
  options_.engine.damagedStore = [this](const std::string& detail, const std::string& aside) {
    return AskToSetAside(detail, aside);
  };
  engine_ = std::make_unique<Engine>(
      options_.engine, target_, EngineScreen{hosts_.get(), notifications_.get(), messages_.get(), messages_.get()});
  target_.SetHandler(engine_.get());
  minute_.setInterval(static_cast<int>(kMinuteTimerPeriodMs));
  connect(&minute_, &QTimer::timeout, this, [this] { engine_->MinuteTick(); });
  digest_.setInterval(static_cast<int>(kDigestTickMs));
  connect(&digest_, &QTimer::timeout, this, [this] { engine_->DigestTick(); });
}

DesktopProgram::~DesktopProgram() {
  // The workers may post to the relay and the window until they have been joined.
  engine_->Close();
  window_.reset();
  relay_.reset();
}

int DesktopProgram::Start() {
  int started = engine_->Start();
  if (started == Engine::kAlreadyRunning) {
    AskRunningToShow(InstanceSocketPath(options_.engine.lockDir));
    return started;
  }
  if (started == Engine::kGuardFailed) {
    messages_->ReportError(engine_->guardError());
    return started;
  }
  if (started != Engine::kStarted) return started;

  hosts_->SetMonitor(engine_->monitor());
  hosts_->ReloadRows();
  relay_ = std::make_unique<TestMailRelay>(*engine_);
  window_ = std::make_unique<MainWindow>(
      MainWindowParts{engine_.get(), hosts_.get(), events_.get(), messages_.get(), relay_.get()});
  window_->setWindowIcon(ProgramIcon());
  window_->SetCloseSequence([this] { CloseSequence(); });
  window_->SetLayoutFile(options_.layoutPath.isEmpty() ? DefaultLayoutPath() : options_.layoutPath);
  messages_->SetOwner(window_.get());

  tray_ = options_.makeTray ? options_.makeTray(this) : new SystemTrayIcon(options_.trayWaitMs, this);
  window_->SetTray(tray_);
  connect(tray_, &TrayIcon::openRequested, window_.get(), &MainWindow::ShowAndRaise);
  tray_->Show(ProgramIcon(), QString::fromLatin1(kProgramTitle), window_->trayMenu());

  // Always shown at start: without a tray a hidden window could not be reached.
  window_->RefreshServiceState();
  // Without a window manager nothing maximises the window: it keeps the size it has
  // before, four fifths of the screen, rather than the layout's small one.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QSize size = area.size() * 4 / 5;
    window_->setGeometry(
        QRect(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size));
  }
  // The layout the user left, if any, in place of the maximised first window.
  const bool restored = RestoreWindowLayout(*window_, window_->layoutFile());
  if (options_.startedAtLogOn && tray_->IsShown()) {
    // At log-on the program lives in the tray; the window waits to be opened.
  } else if (restored) {
    window_->show();
  } else {
    window_->showMaximized();
  }
  minute_.start();
  digest_.start();
  ListenForSecondStarts();
  if (exitPending_) window_->RequestExit();

  // Once at start, with the reason and the fix; the status bar keeps saying it.
  std::string socketError = engine_->SocketError();
  if (!socketError.empty()) {
    QTimer::singleShot(0, window_.get(), [this, socketError] { messages_->ReportError(socketError); });
  }
  return started;
}

bool DesktopProgram::AskToSetAside(const std::string& detail, const std::string& aside) {
  // The reason without the file's name, which the box shows on a line of its own.
  const std::string& path = engine_->store().path();
  std::string reason = detail;
  for (const std::string& lead :
       {"the saved configuration in " + path + " cannot be read: ", "the saved configuration in " + path + ": "}) {
    if (reason.rfind(lead, 0) == 0) {
      reason.erase(0, lead.size());
      break;
    }
  }
  QString why = FromStored(reason);
  if (!why.isEmpty()) why[0] = why[0].toUpper();
  // Plain text: the file's name and the reason come from outside.
  QMessageBox box(QMessageBox::Warning, QtUserMessages::Caption(),
                  QStringLiteral("The saved configuration cannot be read:\n\n%1\n%2.\n\nWithout it Hostwarden would "
                                 "watch no hosts. Set the file aside and start with no hosts and the default "
                                 "settings? It is renamed to %3, not deleted.\n\nQuit leaves the file as it is.")
                      .arg(FromStored(path), why, QFileInfo(FromStored(aside)).fileName()),
                  QMessageBox::NoButton);
  box.setTextFormat(Qt::PlainText);
  QPushButton* setAside = box.addButton(QStringLiteral("Set Aside and Start Empty"), QMessageBox::AcceptRole);
  QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
  box.setDefaultButton(setAside);
  box.setEscapeButton(quit);
  damagedStoreBox_ = &box;
  box.exec();
  return box.clickedButton() == setAside;
}

void DesktopProgram::ListenForSecondStarts() {
  std::string why;
  if (!channel_.Listen(InstanceSocketPath(options_.engine.lockDir), &why)) {
    std::fprintf(stderr, "hostwarden: a second start cannot reach this one: %s\n", why.c_str());
  }
}

void DesktopProgram::RequestExit() {
  if (closed_) return;
  if (damagedStoreBox_) {
    damagedStoreBox_->close();
    return;
  }
  if (!window_) {
    exitPending_ = true;  // a signal during the start: Exit once the window exists
    return;
  }
  window_->RequestExit();
}

void DesktopProgram::SessionEnds() {
  if (!window_ || closed_) return;
  SaveChangedConfiguration();
  RequestExit();
}

void DesktopProgram::SaveChangedConfiguration() {
  int saved = SaveConfigImageIfChanged(engine_->store());
  if (saved != kConfigOk) {
    messages_->ReportError(ConfigResultText(saved, engine_->store().path(), engine_->store().error()));
  }
}

void DesktopProgram::CloseSequence() {
  if (closed_) return;
  closed_ = true;
  minute_.stop();
  digest_.stop();
  channel_.Close();
  // The save comes first, while a failure can still be shown; then the event boxes
  // let go of their workers, and the engine stops and joins them.
  SaveChangedConfiguration();
  if (window_ && !window_->layoutForgotten()) SaveWindowLayout(*window_, window_->layoutFile());
  messages_->MarkClosing();
  engine_->Close();
  if (tray_) tray_->Remove();
  emit finished();
}

int RunDesktop(int argc, char** argv, DesktopOptions options) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hostwarden"));
  QApplication::setApplicationDisplayName(QStringLiteral("Hostwarden"));
  // The desktop entry's name: Wayland's app id, and how the panel finds the icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("hostwarden"));
  // Closing the window leaves the program in the tray; only the close sequence ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ProgramIcon());

  // The autostart entry starts the program with ICON.
  if (QApplication::arguments().contains(QStringLiteral("ICON"))) options.startedAtLogOn = true;
  DesktopProgram program(std::move(options));
  if (!WatchExitSignals(&program, [&program] { program.RequestExit(); })) {
    std::fprintf(stderr, "hostwarden: cannot watch for SIGTERM, SIGINT and SIGHUP\n");
  }
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &program,
                   [&program](QSessionManager&) { program.SessionEnds(); });
  int started = program.Start();
  if (started == Engine::kAlreadyRunning) return 0;  // the first one shows itself
  if (started != Engine::kStarted) return 1;

  QObject::connect(&program, &DesktopProgram::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  int rc = QApplication::exec();
  EndIfWorkersBusy(program.engine().KeptWorkers(), rc,
                   [](const std::string& line) { std::fprintf(stderr, "hostwarden: %s\n", line.c_str()); });
  return rc;
}

}  // namespace hw
