// Export over what is not a file: a named pipe, a folder, links to a device or to
// nothing are refused and stay as they were; through a link to a regular file the
// file is written and the link stays. /dev/null itself is tried as root inside a
// private mount namespace, on a device node of the test's own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/FileCommands.h"
#include "core/HostList.h"
#include "tests/config/ConfigTestEnv.h"
#include "tests/support/RequireRoot.h"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

class ExportTarget : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    AddNamedHost("exported", 0x0100007F);
    // A changed configuration: a refused Export must not even store it.
    hostsChanged = true;
  }
  // What a path is, without following it.
  static std::string Kind(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISCHR(st.st_mode))
      return "device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    if (S_ISREG(st.st_mode)) return "file of " + std::to_string(st.st_size);
    return "other";
  }
  size_t Entries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
};

TEST_F(ExportTarget, WhatIsNoRegularFileIsRefusedAndStaysAsItWas) {
  const std::string pipe = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = dir + "/folder";
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string toDevice = dir + "/to-device.cfg";
  fs::create_symlink("/dev/null", toDevice);  // the device is never opened
  const std::string toPipe = dir + "/to-pipe.cfg";
  fs::create_symlink(pipe, toPipe);
  const std::string toNothing = dir + "/to-nothing.cfg";
  fs::create_symlink(dir + "/missing/out.cfg", toNothing);
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {pipe, "is a named pipe, not a regular file"},
      {folder, "is a folder, not a regular file"},
      {toDevice, "is a symbolic link to /dev/null, a character device"},
      {toPipe, "is a symbolic link to " + pipe + ", a named pipe"},
      {toNothing, "is a symbolic link to nothing"},
  };
  const size_t entries = Entries();
  ImageStore store(storePath, machineId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = Kind(c.path);
    std::string detail;
    EXPECT_EQ(ExportConfigFile(c.path, store, &detail), kConfigCannotWrite);
    EXPECT_NE(detail.find(c.why), std::string::npos) << detail;
    EXPECT_EQ(Kind(c.path), before);
  }
  EXPECT_EQ(Entries(), entries);  // no temporary file left behind
  EXPECT_FALSE(fs::exists(storePath));
  EXPECT_TRUE(hostsChanged);
  EXPECT_EQ(Kind(pipe), "fifo");
}

TEST_F(ExportTarget, ThroughALinkTheRegularFileIsWrittenAndTheLinkStays) {
  const std::string file = dir + "/real.cfg";
  WriteFile(file, std::string("an earlier export"));
  const std::string link = dir + "/link.cfg";
  fs::create_symlink("real.cfg", link);
  const std::string chain = dir + "/chain.cfg";
  fs::create_symlink(link, chain);
  ImageStore store(storePath, machineId);
  std::string written;
  ASSERT_EQ(ExportConfigFile(chain, store, nullptr, &written), kConfigOk);
  EXPECT_EQ(written, file);
  EXPECT_EQ(Kind(chain), "link to " + link);
  EXPECT_EQ(Kind(link), "link to real.cfg");
  EXPECT_EQ(ReadFile(file), Snapshot());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A plain path names itself.
  ASSERT_EQ(ExportConfigFile(dir + "/plain.cfg", store, nullptr, &written), kConfigOk);
  EXPECT_EQ(written, dir + "/plain.cfg");
}

// As root the rename would have destroyed the device node. The child makes a mount
// namespace of its own with a tmpfs on /dev and its own null device there, so the
// machine's /dev is never touched.
TEST_F(ExportTarget, DevNullAsRootStaysADevice) {
  HW_REQUIRE_ROOT();
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string text;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=755") != 0 ||
        mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) {
      text = std::string("setup failed: ") + std::strerror(errno);
    } else {
      ImageStore store(storePath, machineId);
      std::string detail;
      int rc = ExportConfigFile("/dev/null", store, &detail);
      text = std::to_string(rc) + "|" + Kind("/dev/null") + "|" + detail;
    }
    ssize_t w = write(report[1], text.data(), text.size());
    _exit(w > 0 ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(text,
            std::to_string(kConfigCannotWrite) + "|device 1,3|/dev/null is a character device, not a regular file");
  EXPECT_FALSE(fs::exists(storePath));
}

}  // namespace
}  // namespace hw::test
