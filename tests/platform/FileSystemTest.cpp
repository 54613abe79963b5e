// The careful file steps shared by Export, the autostart entry, the store and the event
// log: a replaced file is whole, has exactly the mode asked for, and a failure leaves
// the earlier file and no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/RequireRoot.h"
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

// Root exporting into a folder that anyone may write to (sticky, as /tmp is) must not
// follow a link that another user planted there: it would replace whatever root-owned
// file the link names. The kernel's rule decides, whatever fs.protected_symlinks says:
// a link in such a folder is followed only when it is the caller's own or the folder
// owner's; elsewhere links are followed as before. Everything happens in a mount
// namespace of the test's own, on a tmpfs over its folder, so that `nobody` can reach it.
TEST_F(FileSystemTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  HW_REQUIRE_ROOT();
  constexpr uid_t kNobody = 65534;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string text;
    const std::string& top = dir.path;
    // Makes a link as `user`, as a planted one would be.
    auto linkAs = [](uid_t user, const std::string& to, const std::string& at) {
      pid_t maker = fork();
      if (maker == 0) _exit(setgid(user) == 0 && setuid(user) == 0 && symlink(to.c_str(), at.c_str()) == 0 ? 0 : 1);
      int status = 0;
      return maker > 0 && waitpid(maker, &status, 0) == maker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    auto folder = [](const std::string& path, mode_t mode, uid_t owner) {
      return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
    };
    const std::string victim = top + "/victim", shared = top + "/shared", theirs = top + "/theirs",
                      plain = top + "/plain";
    bool ready = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", top.c_str(), "tmpfs", 0, "size=64k,mode=755") == 0;
    if (ready) {
      std::ofstream(victim) << "root's own";
      ready = chmod(victim.c_str(), 0644) == 0 && folder(shared, 01777, 0) && folder(theirs, 01777, kNobody) &&
              folder(plain, 0755, kNobody) && linkAs(kNobody, victim, shared + "/export.cfg") &&
              linkAs(0, victim, shared + "/roots.cfg") && linkAs(kNobody, victim, theirs + "/export.cfg") &&
              linkAs(kNobody, victim, plain + "/export.cfg") && linkAs(0, shared + "/export.cfg", top + "/chain.cfg");
    }
    if (!ready) {
      text = std::string("setup failed: ") + std::strerror(errno);
    } else {
      for (const std::string name :
           {"shared/export.cfg", "chain.cfg", "shared/roots.cfg", "theirs/export.cfg", "plain/export.cfg"}) {
        std::string target, error;
        text += name + ": ";
        text += ReplaceableFile(top + "/" + name, &target, &error) ? "follows to " + target : "refused: " + error;
        text += "\n";
      }
      text += "victim: " + ReadFile(victim);
    }
    ssize_t w = write(report[1], text.data(), text.size());
    _exit(w > 0 ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string& top = dir.path;
  const std::string refused = " is a symbolic link of another user (uid 65534) in " + top +
                              "/shared, a folder that anyone may write to: it is not followed\n";
  EXPECT_EQ(text, "shared/export.cfg: refused: " + top + "/shared/export.cfg" + refused +  // the planted link
                      "chain.cfg: refused: " + top + "/shared/export.cfg" + refused +      // reached through a link
                      "shared/roots.cfg: follows to " + top + "/victim\n" +                // root's own link
                      "theirs/export.cfg: follows to " + top + "/victim\n" +  // the folder owner's own link
                      "plain/export.cfg: follows to " + top + "/victim\n" +   // a folder only its owner writes
                      "victim: root's own");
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
