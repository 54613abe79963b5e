// The desktop's keyring for real: each test starts a session bus of its own
// (dbus-run-session) with gnome-keyring-daemon in it, under a private HOME and private
// XDG folders, and points only its own process at that bus. The user's session and
// keyring are never reached.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopKeyring.h"
#include "platform/SecretBox.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Starts the session; the keyring daemon's "login" collection is made unlocked and is
// the default one. The session, the daemon with it, ends when the test closes the pipe
// on standard input, also when the test dies.
const char kSessionScript[] =
    "keyring=\n"
    "if [ \"$2\" = keyring ]; then\n"
    "  printf %s hw-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &\n"
    "  keyring=$!\n"
    "fi\n"
    "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n"
    "cat >/dev/null\n"
    "if [ -n \"$keyring\" ]; then kill \"$keyring\"; wait \"$keyring\"; fi\n";

class DesktopKeyringTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (keep_ >= 0) close(keep_);
    if (session_ > 0) {
      int status = 0;
      auto end = std::chrono::steady_clock::now() + 10s;
      while (waitpid(session_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(session_, SIGKILL);
          waitpid(session_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
  }

  // A session bus of the test's own, with the keyring daemon running in it or not.
  // Without it the test has failed or been skipped (Ready says which).
  void StartSession(bool withKeyring) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
      if (OnPath(tool)) continue;
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0') {
        ADD_FAILURE() << tool << " is not installed, and CI must run this test (scripts/install-deps installs it)";
      } else {
        GTEST_SKIP() << "needs " << tool << " (scripts/install-deps installs it)";
      }
      return;
    }
    for (const char* d : {"home", "config", "data", "cache", "run"}) std::filesystem::create_directories(temp / d);
    chmod((temp / "run").c_str(), 0700);
    std::string addressFile = temp / "bus-address";
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "HOME=" + temp / "home",
                                    "XDG_CONFIG_HOME=" + temp / "config",
                                    "XDG_DATA_HOME=" + temp / "data",
                                    "XDG_CACHE_HOME=" + temp / "cache",
                                    "XDG_RUNTIME_DIR=" + temp / "run"};
    std::vector<std::string> argv = {"dbus-run-session", "--", "sh",        "-c",
                                     kSessionScript,     "sh", addressFile, withKeyring ? "keyring" : "none"};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 0);
    std::string log = temp / "session.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int spawned = posix_spawnp(&session_, "dbus-run-session", &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipeFds[0]);
    keep_ = pipeFds[1];
    if (spawned != 0) {
      session_ = -1;
      ADD_FAILURE() << "dbus-run-session cannot be started: " << std::strerror(spawned);
      return;
    }
    auto end = std::chrono::steady_clock::now() + 20s;
    while (ReadFile(addressFile).empty()) {
      if (std::chrono::steady_clock::now() > end || waitpid(session_, nullptr, WNOHANG) == session_) {
        ADD_FAILURE() << "the test's session bus did not come up: " << ReadFile(log);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    address_ = ReadFile(addressFile);
    address_.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (!withKeyring) return;
    // The daemon takes its name on the bus a moment after it was started.
    std::string why;
    std::string secret;
    while (DesktopKeyring(2000).Lookup("nothing", &secret, &why) == DesktopKeyring::kNotOffered) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the test's keyring did not come up: " << why << "\n" << ReadFile(log);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  bool Ready() const { return !IsSkipped() && !HasFailure(); }

  // A D-Bus call on the test's bus, for what the program never does itself.
  GVariant* Call(const char* name, const char* path, const char* interface, const char* method, GVariant* args) {
    GError* e = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (c == nullptr) {
      ADD_FAILURE() << e->message;
      g_error_free(e);
      return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(c, name, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << e->message;
      g_error_free(e);
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return reply;
  }

  test::TempDir temp;
  pid_t session_ = -1;
  int keep_ = -1;
  std::string address_;
};

TEST_F(DesktopKeyringTest, SecretsGoToTheKeyringAndComeBackByName) {
  StartSession(true);
  if (!Ready()) return;
  DesktopKeyring keyring;
  std::string secret, why;
  ASSERT_EQ(keyring.Store("store-a", "Hostwarden test", "one", &why), DesktopKeyring::kOk) << why;
  ASSERT_EQ(keyring.Lookup("store-a", &secret, &why), DesktopKeyring::kOk) << why;
  EXPECT_EQ(secret, "one");
  ASSERT_EQ(keyring.Store("store-a", "Hostwarden test", std::string("two\0bytes", 9)), DesktopKeyring::kOk);
  ASSERT_EQ(keyring.Lookup("store-a", &secret), DesktopKeyring::kOk);
  EXPECT_EQ(secret, std::string("two\0bytes", 9));  // replaced, not added beside
  EXPECT_EQ(keyring.Lookup("store-b", &secret, &why), DesktopKeyring::kNotFound) << why;
  EXPECT_EQ(secret, "");

  // The password of a store: only the marker stands in the store, and no key file is made.
  std::string keyFile = temp / "store/secret.key";
  SecretBox box({keyFile, temp / "store/registry.db", ""});
  std::string sealed;
  ASSERT_TRUE(box.Protect("hunter2", &sealed, &why)) << why;
  EXPECT_EQ(sealed, SecretBox::kKeyringMarker);
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  EXPECT_EQ(box.Open(sealed, &secret, &why), SecretBox::kOpened) << why;
  EXPECT_EQ(secret, "hunter2");
  SecretBox otherStore({temp / "other/secret.key", temp / "other/registry.db", ""});
  EXPECT_EQ(otherStore.Open(sealed, &secret, &why), SecretBox::kUnreadable);
  EXPECT_NE(why.find("nothing is stored"), std::string::npos) << why;

  // A session without a bus: the key file takes over, and the keyring's form says why
  // it cannot be read here.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::string local;
  ASSERT_TRUE(box.Protect("hunter2", &local, &why)) << why;
  EXPECT_TRUE(local.starts_with(SecretBox::kMarker));
  EXPECT_TRUE(std::filesystem::exists(keyFile));
  EXPECT_EQ(box.Open(sealed, &secret, &why), SecretBox::kUnreadable);
  EXPECT_NE(why.find("the session has no bus"), std::string::npos) << why;
  EXPECT_EQ(secret, "");
}

TEST_F(DesktopKeyringTest, ALockedKeyringIsLeftLockedAndNeverPrompts) {
  StartSession(true);
  if (!Ready()) return;
  DesktopKeyring keyring;
  std::string secret, why;
  ASSERT_EQ(keyring.Store("store-a", "Hostwarden test", "one", &why), DesktopKeyring::kOk) << why;
  GVariant* reply = Call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                         "Lock", g_variant_new_parsed("([@o '/org/freedesktop/secrets/collection/login'],)"));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  // Unlocking would ask the user for the keyring's password: the answer is "locked" at
  // once, not a prompt cancelled after the limit.
  EXPECT_EQ(keyring.Store("store-a", "Hostwarden test", "two", &why), DesktopKeyring::kLocked) << why;
  EXPECT_EQ(keyring.Lookup("store-a", &secret, &why), DesktopKeyring::kLocked) << why;
  EXPECT_EQ(secret, "");

  std::string keyFile = temp / "store/secret.key";
  SecretBox box({keyFile, "store-a", ""});
  std::string sealed;
  ASSERT_TRUE(box.Protect("hunter2", &sealed, &why)) << why;
  EXPECT_TRUE(sealed.starts_with(SecretBox::kMarker));
  EXPECT_EQ(box.Open(sealed, &secret), SecretBox::kOpened);
  EXPECT_EQ(secret, "hunter2");
}

// A keyring that holds its name on the bus but never answers (here: stopped) must not
// hold the program up: the operation gives up at its limit and the key file takes over.
TEST_F(DesktopKeyringTest, AKeyringThatDoesNotAnswerIsGivenUpInTime) {
  StartSession(false);
  if (!Ready()) return;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GVariant* r = c == nullptr ? nullptr
                               : g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "RequestName",
                                                             g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    char ok = r != nullptr ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    raise(SIGSTOP);
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 1);

  auto start = std::chrono::steady_clock::now();
  std::string why;
  EXPECT_EQ(DesktopKeyring(300).Store("store-a", "Hostwarden test", "one", &why), DesktopKeyring::kFailed);
  EXPECT_NE(why.find("did not answer within 300 ms"), std::string::npos) << why;
  std::string keyFile = temp / "store/secret.key";
  SecretBox box({keyFile, "store-a", ""}, DesktopKeyring(300));
  std::string sealed;
  ASSERT_TRUE(box.Protect("hunter2", &sealed, &why)) << why;
  EXPECT_TRUE(sealed.starts_with(SecretBox::kMarker));
  // Two operations of 300 ms each; a generous bound that only a call waiting on the
  // silent keyring misses.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
}

}  // namespace
}  // namespace hw
