// The careful file steps shared by Export, the autostart entry, the store and the event
// log: a replaced file is whole, has exactly the mode asked for, and a failure leaves
// the earlier file and no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using test::ReadFile;
using test::WriteFile;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

  // The names in the folder, so a temporary file left behind shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  test::TempDir dir;
};

TEST_F(FileSystemTest, ReplacedFileIsWholeWithExactlyTheModeAsked) {
  const std::string path = dir / "entry";
  WriteFile(path, "the earlier, longer content");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string big(300000, 'x');  // more than one write of a pipe or a page
  // The umask must not change the mode: Export asks 0600, the autostart entry 0644.
  mode_t umaskBefore = umask(0077);
  for (mode_t mode : {mode_t{0644}, mode_t{0600}, mode_t{0640}}) {
    SCOPED_TRACE(mode);
    std::string error;
    ASSERT_TRUE(ReplaceFile(path, big.data(), big.size(), mode, &error)) << error;
    EXPECT_EQ(ReadFile(path), big);
    EXPECT_EQ(ModeOf(path), mode);
  }
  umask(umaskBefore);
  ASSERT_TRUE(ReplaceFile(path, "", 0, 0600));
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"entry"});
}

TEST_F(FileSystemTest, FailedReplaceKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  const std::string busy = dir / "busy";
  ASSERT_TRUE(MakeFolders(busy, 0700));
  WriteFile(busy + "/inside", "kept");
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {busy, "cannot replace "},                                   // a folder stands there
      {dir / "missing/file", "cannot create a file beside "},      // no such folder
      {dir / "busy/inside/file", "cannot create a file beside "},  // a file where a folder would be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(ReplaceFile(c.path, "new", 3, 0600, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
  EXPECT_EQ(ReadFile(busy + "/inside"), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"busy"});
}

TEST_F(FileSystemTest, MakeFoldersMakesEveryMissingLevelOnce) {
  const std::string deep = dir / "a/b/c";
  ASSERT_TRUE(MakeFolders(deep, 0700));
  EXPECT_EQ(ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  ASSERT_EQ(chmod((dir / "a").c_str(), 0755), 0);
  EXPECT_TRUE(MakeFolders(deep, 0700));  // existing folders are left as they are
  EXPECT_EQ(ModeOf(dir / "a"), 0755u);
  WriteFile(dir / "plain", "x");
  std::string error;
  EXPECT_FALSE(MakeFolders(dir / "plain/sub", 0700, &error));
  EXPECT_EQ(error, "cannot create " + dir / "plain/sub" + ": " + std::strerror(ENOTDIR));
}

TEST_F(FileSystemTest, WriteAllReportsTheSystemsError) {
  const std::string path = dir / "read-only";
  WriteFile(path, "x");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(WriteAll(fd, "abc", 3));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(fd, "", 0));  // nothing to write is no failure
  close(fd);
  EXPECT_EQ(ReadFile(path), "x");
}

}  // namespace
}  // namespace hw
