/*
 * Checks who gets the lock on a store when several InstanceLock objects, processes or sessions ask
 * for it. Acquire takes the runtime folder and the store's path, or finds both from the
 * environment, and answers kAcquired, kHeldElsewhere or kFailed; error() and holderPid() then say
 * why or who. Rivals are played by a second object in the same process or by a forked child. The
 * tests build their folders under the temporary directory with their pid in the name, so that runs
 * side by side do not meet.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/InstanceLock.h"
#include "tests/support/RequireRoot.h"

namespace hw {
namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string store = dir / "registry.db";
  InstanceLock first, second;
  ASSERT_EQ(first.Acquire(dir, store), InstanceLock::kAcquired);
  // Both objects live in one process, so the lock has to tell holders apart by object and not just
  // by process.
  EXPECT_EQ(second.Acquire(dir, store), InstanceLock::kHeldElsewhere);
  EXPECT_EQ(second.holderPid(), getpid());
  // Another process is refused too.
  pid_t child = fork();
  if (child == 0) {
    InstanceLock other;
    // The verdict travels as the exit status, and _exit keeps the child from running the test
    // program's own cleanup a second time.
    _exit(other.Acquire(dir, store) == InstanceLock::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.Release();
  // A refused object stays usable: the same second gets the lock once first has let go.
  EXPECT_EQ(second.Acquire(dir, store), InstanceLock::kAcquired);
  std::filesystem::remove_all(dir);
}

// The lock belongs to the store, not to the session: two instances started with
// different XDG_RUNTIME_DIR on one store would each save over the other's changes.
TEST(InstanceLock, TwoRuntimeFoldersOnOneStoreMeetTheSameLock) {
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-store-" + std::to_string(getpid()));
  // Clears what an earlier run with the same pid may have left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const char* names[] = {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
  // Copies, because a later setenv may invalidate the pointer getenv gave; had tells an unset
  // variable from an empty one.
  std::string saved[2];
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "session-a").c_str(), 1);
  InstanceLock first, second;
  // A failed EXPECT still reaches the loop that restores the environment; an ASSERT would return
  // and leave the variables changed for later tests.
  EXPECT_EQ(first.Acquire(), InstanceLock::kAcquired) << first.error();
  // Only the runtime folder moves. The config folder stays, so both objects arrive at the same
  // store.
  setenv("XDG_RUNTIME_DIR", (dir / "session-b").c_str(), 1);
  EXPECT_EQ(second.Acquire(), InstanceLock::kHeldElsewhere) << second.error();
  first.Release();
  EXPECT_EQ(second.Acquire(), InstanceLock::kAcquired) << second.error();
  // Beside the store, which the user's own folders hold.
  EXPECT_TRUE(std::filesystem::exists(dir / "config/hostwarden/Velmora"));
  for (int i = 0; i < 2; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, UnusableFolderIsReportedWithItsReason) {
  // Nothing can be created under /proc, not even by root, so the failure does not depend on who
  // runs the test.
  const std::string bad = "/proc/hostwarden-no-such-dir";
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-bad-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string runtimeDir, store;
    InstanceLock::Holder holder;
  } cases[] = {
      {bad, dir / "registry.db", InstanceLock::kInstance},   // the socket's folder
      {dir, bad + "/registry.db", InstanceLock::kInstance},  // the store's folder
      {dir, bad + "/registry.db", InstanceLock::kCommand},
  };
  for (const Case& c : cases) {
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(c.runtimeDir, c.store, c.holder), InstanceLock::kFailed);
    // The text must contain the bad path, which tells the user which of the two folders failed.
    EXPECT_NE(lock.error().find(bad), std::string::npos) << lock.error();
  }
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, AFolderOfAnotherUserIsRefused) {
  HW_REQUIRE_ROOT();  // to make a folder of another user
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-other-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "theirs");
  std::filesystem::create_directories(dir / "own");
  ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
  const std::string theirs = dir / "theirs", own = dir / "own";
  // The foreign folder comes first as the runtime folder, then as the store's; the error names the
  // folder in both cases, not the database file.
  for (auto [runtimeDir, store] : {std::pair{theirs, own + "/registry.db"}, std::pair{own, theirs + "/registry.db"}}) {
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(runtimeDir, store), InstanceLock::kFailed);
    EXPECT_EQ(lock.error(), theirs + " is not a folder of this user");
  }
  std::filesystem::remove_all(dir);
}

// A command holds the store for a moment, and one that comes meanwhile waits for it; a
// command that keeps it past the wait is named with its pid, and so is a running
// instance, which is not waited for at all.
TEST(InstanceLock, ACommandsHoldIsWaitedForAndTheHolderIsNamed) {
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-wait-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  const std::string store = dir / "store/registry.db";
  // The child takes the lock as holder; the parent then asks as a command with a wait of 1000 ms.
  // A hold of 300 ms ends within it, one of 60000 ms outlasts it.
  struct Case {
    InstanceLock::Holder holder;
    int holdMs;  // how long the other process keeps the lock
    InstanceLock::Result result;
  } cases[] = {
      {InstanceLock::kCommand, 300, InstanceLock::kAcquired},
      {InstanceLock::kCommand, 60000, InstanceLock::kFailed},
      {InstanceLock::kInstance, 60000, InstanceLock::kHeldElsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    // The child reports through this pipe only after its Acquire, so the parent cannot get to the
    // lock first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      InstanceLock held;
      bool ok = held.Acquire(dir, store, c.holder) == InstanceLock::kAcquired;
      (void)!write(ready[1], ok ? "1" : "0", 1);
      // No Release follows: the lock ends with the process.
      usleep(static_cast<useconds_t>(c.holdMs) * 1000);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies silently makes read return 0 instead
    // of blocking for good.
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, '1');
    InstanceLock lock;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Acquire(dir, store, InstanceLock::kCommand, 1000), c.result) << lock.error();
    auto waited = std::chrono::steady_clock::now() - started;
    if (c.result == InstanceLock::kFailed) {
      EXPECT_EQ(lock.error(), "the store in " + (dir / "store").string() +
                                  " is in use by another hostwarden command (pid " + std::to_string(child) + ")");
      EXPECT_GE(waited, std::chrono::milliseconds(1000));
    }
    if (c.result == InstanceLock::kHeldElsewhere) {
      EXPECT_EQ(lock.holderPid(), child);
      EXPECT_LT(waited, std::chrono::milliseconds(1000));  // not waited for
    }
    // Spares the test the 60 s sleep. A child that has already exited is not reaped until waitpid,
    // so its pid cannot belong to another process yet.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hw
