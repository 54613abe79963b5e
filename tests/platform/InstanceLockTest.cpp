#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/InstanceLock.h"
#include "tests/support/RequireRoot.h"

namespace hw {
namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  InstanceLock first, second;
  ASSERT_EQ(first.Acquire(dir), InstanceLock::kAcquired);
  EXPECT_EQ(second.Acquire(dir), InstanceLock::kHeldElsewhere);
  // Another process is refused too.
  pid_t child = fork();
  if (child == 0) {
    InstanceLock other;
    _exit(other.Acquire(dir) == InstanceLock::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.Release();
  EXPECT_EQ(second.Acquire(dir), InstanceLock::kAcquired);
  std::filesystem::remove_all(dir);
}

TEST(InstanceLock, UnusableFolderIsReportedWithItsReason) {
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire("/proc/hostwarden-no-such-dir"), InstanceLock::kFailed);
  EXPECT_NE(lock.error().find("/proc/hostwarden-no-such-dir"), std::string::npos);
}

TEST(InstanceLock, AFolderOfAnotherUserIsRefused) {
  HW_REQUIRE_ROOT();  // to make a folder of another user
  auto dir = std::filesystem::temp_directory_path() / ("hw-lock-other-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(dir), InstanceLock::kFailed);
  EXPECT_NE(lock.error().find("not a folder of this user"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hw
