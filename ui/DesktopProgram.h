#pragma once
// The desktop program's life: the engine with the windows as its screen, the main
// window shown maximised, the notification-area icon, the minute timer, and one close
// sequence that every way out comes to (Exit, the session's end, SIGTERM, SIGINT,
// SIGHUP). A second desktop start finds the first through its local socket beside the
// single-instance lock (app/InstanceSocket.h) and asks it to show its window, then ends;
// beside a headless instance it ends silently, as a second headless start does. The
// same socket answers `hostwarden --status`.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/Engine.h"
#include "qt/InstanceChannel.h"
#include "qt/QtMessageTarget.h"
#include "ui/TrayIcon.h"

namespace hw {

class EventListModel;
class HostListModel;
class MainWindow;
class QtUserMessages;
class DesktopNotifications;
class TestMailRelay;

struct DesktopOptions {
  EngineOptions engine;
  // Makes the notification-area icon; null: the system's tray (SystemTrayIcon).
  std::function<TrayIcon*(QObject* parent)> makeTray;
  // How long the system's tray icon looks for a tray often at start-up (the panel may
  // come later than the program at log-on); it goes on looking seldom after that.
  int trayWaitMs = 30000;
  // The remembered window layout; empty: DefaultLayoutPath().
  QString layoutPath;
  // Started by the autostart entry at log-on (its ICON argument): with a tray, the
  // window stays hidden until the user opens it.
  bool startedAtLogOn = false;
};

// The program's icon: the theme's "hostwarden", else the one built in.
QIcon ProgramIcon();

class DesktopProgram : public QObject {
  Q_OBJECT

 public:
  explicit DesktopProgram(DesktopOptions options, QObject* parent = nullptr);
  ~DesktopProgram() override;

  // The start-up. An Engine::StartResult: kStarted with the window shown;
  // kAlreadyRunning after the running instance (if it listens) was asked to show
  // itself; kGuardFailed after a box that says why; kNoHostTable; kStoreDamaged when
  // the saved configuration cannot be read and the user chose Quit in the box that
  // offers to set it aside (nothing was written).
  int Start();

  // Exit from anywhere: the window closes (after any modal dialog) through the close
  // sequence; during the start's box for a damaged store, it answers Quit.
  void RequestExit();
  // The session ends: the configuration is saved at once, in case the session does
  // not wait for the close, then Exit.
  void SessionEnds();
  bool closed() const { return closed_; }

  Engine& engine() { return *engine_; }
  MainWindow* window() const { return window_.get(); }
  TrayIcon* tray() const { return tray_; }
  HostListModel& hosts() { return *hosts_; }
  EventListModel& events() { return *events_; }
  QtUserMessages& messages() { return *messages_; }

 signals:
  // The close sequence has run; the program may end.
  void finished();

 private:
  // The box for a saved configuration that cannot be read: true to set it aside
  // (renamed to aside) and start empty, false to quit.
  bool AskToSetAside(const std::string& detail, const std::string& aside);
  void CloseSequence();
  void ListenForSecondStarts();
  void SaveChangedConfiguration();

  DesktopOptions options_;
  QtMessageTarget target_;
  std::unique_ptr<HostListModel> hosts_;
  std::unique_ptr<EventListModel> events_;
  std::unique_ptr<QtUserMessages> messages_;
  std::unique_ptr<DesktopNotifications> notifications_;  // the events on their way to the list
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<TestMailRelay> relay_;
  std::unique_ptr<MainWindow> window_;
  QPointer<TrayIcon> tray_;
  InstanceChannel channel_;
  QTimer minute_;
  QTimer digest_;  // the mail digests that are due
  bool closed_ = false;
  bool exitPending_ = false;
  QPointer<QWidget> damagedStoreBox_;  // while it asks, an exit signal answers Quit
};

// SIGTERM, SIGINT and SIGHUP call onSignal on the window thread (through a self-pipe),

// The desktop program: QApplication, the program, its event loop. Returns the exit code.
int RunDesktop(int argc, char** argv, DesktopOptions options);

}  // namespace hw
