// The desktop program's life: the ways out (signals, the session's end) come to the
// close sequence and save; a second start shows the first and ends. The real program
// is run as a child process too, offscreen, with folders of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "platform/InstanceLock.h"
#include "qt/ExitSignals.h"
#include "tests/ui/DesktopFixture.h"

namespace hw {
namespace {

using test::DesktopFixture;
using test::WaitUntil;

class DesktopLifeTest : public DesktopFixture {};

TEST_F(DesktopLifeTest, ExitSignalsRunTheCloseSequenceAndSave) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Start();
    AddHosts(1);
    ASSERT_TRUE(WatchExitSignals(program_.get(), [this] { program_->RequestExit(); }));
    ASSERT_EQ(raise(sig), 0);
    ASSERT_TRUE(WaitUntil([this] { return program_->closed(); }));
    EXPECT_TRUE(ImageHolds(StoredImage(), "name1"));
    EXPECT_FALSE(hostsChanged);
    program_.reset();
    QFile::remove(dir_.filePath("registry.db"));
  }
}

TEST_F(DesktopLifeTest, TheSessionsEndSavesAtOnceThenExits) {
  Start();
  AddHosts(1);
  program_->SessionEnds();
  // Saved before the event loop runs again: the session may not wait for the close.
  EXPECT_TRUE(ImageHolds(StoredImage(), "name1"));
  EXPECT_TRUE(WaitUntil([this] { return program_->closed(); }));
}

TEST_F(DesktopLifeTest, ASecondStartShowsTheFirstWindowAndEnds) {
  Start();
  window()->close();  // hidden in the tray
  ASSERT_TRUE(WaitUntil([this] { return !window()->isVisible(); }));
  DesktopProgram second(Options());
  EXPECT_EQ(second.Start(), Engine::kAlreadyRunning);
  EXPECT_EQ(second.window(), nullptr);
  EXPECT_TRUE(WaitUntil([this] { return window()->isVisible(); }));
}

TEST_F(DesktopLifeTest, ASecondStartBesideAHeadlessOneEndsSilently) {
  // A headless instance holds the lock and listens on no socket.
  InstanceLock headless;
  ASSERT_EQ(headless.Acquire(Options().engine.lockDir, Options().engine.storePath), InstanceLock::kAcquired);
  DesktopProgram second(Options());
  EXPECT_EQ(second.Start(), Engine::kAlreadyRunning);
  EXPECT_EQ(second.window(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The real program, offscreen but with a display set, so that it takes the desktop path.
class ChildProgram {
 public:
  explicit ChildProgram(const QString& root) : root_(root) {
    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* sub : {"config", "run", "data", "cache", "home"}) {
      QString path = root + "/" + sub;
      QDir().mkpath(path);
      QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    env_.insert("XDG_CONFIG_HOME", root + "/config");
    env_.insert("XDG_RUNTIME_DIR", root + "/run");
    env_.insert("XDG_DATA_HOME", root + "/data");
    env_.insert("XDG_CACHE_HOME", root + "/cache");
    env_.insert("HOME", root + "/home");
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("DISPLAY", ":hostwarden-test");
    env_.remove("WAYLAND_DISPLAY");
    env_.remove("DBUS_SESSION_BUS_ADDRESS");
    // In the sanitizer build the whole program runs under LeakSanitizer, and libdbus
    // and Qt keep what they allocated until the process ends; faults of memory use
    // are still caught.
    QString asan = env_.value("ASAN_OPTIONS");
    env_.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
  }

  static QString Program() { return QCoreApplication::applicationDirPath() + "/../../app/hostwarden"; }

  // Runs the program to its end with `args`; its standard output.
  QString Run(const QStringList& args, int* exitCode) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(Program(), args);
    if (!p.waitForFinished(30000)) {
      p.kill();
      p.waitForFinished();
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // Starts the desktop program; true once it listens for second starts.
  bool Start() {
    process_.setProcessEnvironment(env_);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(Program(), {});
    return WaitUntil([this] { return QFileInfo::exists(root_ + "/run/hostwarden.socket"); }, 30000);
  }
  QProcess& process() { return process_; }
  QString Path(const QString& sub) const { return root_ + "/" + sub; }

  ~ChildProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

 private:
  QString root_;
  QProcessEnvironment env_;
  QProcess process_;
};

TEST(DesktopProgramProcess, EndsThroughTheCloseSequenceOnEverySignal) {
  ASSERT_TRUE(QFileInfo(ChildProgram::Program()).isExecutable()) << ChildProgram::Program().toStdString();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    QTemporaryDir root;
    ChildProgram child(root.path());
    int rc = -1;
    child.Run({"--add", "127.0.0.1", "--name", "child host"}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(child.Start());
    ASSERT_FALSE(QFile::exists(child.Path("config/autostart/hostwarden.desktop")));
    if (sig == SIGTERM) {
      // A second start while the first runs ends at once, without a window of its own.
      child.Run({}, &rc);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(child.process().state(), QProcess::Running);
    }
    ASSERT_EQ(kill(static_cast<pid_t>(child.process().processId()), sig), 0);
    ASSERT_TRUE(child.process().waitForFinished(30000));
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process().exitCode(), 0);
    // The close sequence ran: the start-up entry ("Run Hostwarden at start up" is on by
    // default) is written at exit, and the saved hosts are intact.
    EXPECT_TRUE(QFile::exists(child.Path("config/autostart/hostwarden.desktop")));
    EXPECT_TRUE(child.Run({"--list"}, &rc).contains("child host"));
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
}  // namespace hw
