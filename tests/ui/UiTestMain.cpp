// The window tests' main: offscreen, and every folder the program or Qt may write to
// (configuration, runtime, data, cache, home) private to this process, so that no
// test touches the user's real configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // No test reaches the session bus (and the keyring or tray) of whoever runs it.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  QTemporaryDir home(QDir::tempPath() + "/hostwarden-ui-test-XXXXXX");
  if (!home.isValid()) return 2;
  const char* folders[][2] = {{"XDG_CONFIG_HOME", "config"}, {"XDG_RUNTIME_DIR", "run"},  {"XDG_DATA_HOME", "data"},
                              {"XDG_CACHE_HOME", "cache"},   {"XDG_STATE_HOME", "state"}, {"HOME", "home"}};
  for (auto& f : folders) {
    QString path = home.filePath(f[1]);
    QDir().mkpath(path);
    chmod(path.toLocal8Bit().constData(), 0700);
    qputenv(f[0], path.toLocal8Bit());
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
