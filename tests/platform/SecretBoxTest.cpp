// The protection of the SMTP password without the desktop's keyring: the key file of the
// user's own, the machine-id form of earlier versions, and a machine without a machine
// id. (With the keyring: DesktopKeyringTest.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/SecretBox.h"
#include "tests/support/ChildNamespace.h"
#include "tests/support/RequireRoot.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using test::ReadFile;
using test::WriteFile;

// "old password 1" as an earlier version protected it with the machine id below.
const std::string kMachineIdForm(
    "\x01\x48\x57\x53\x42\x31\x3a\xc4\xaf\x2c\xff\xfd\x62\x4b\x1c\xe1\x84\x5b\x16\x9f\x90\xe3\xf9\x6f\x64\xa8\xec\xae"
    "\x25\xcd\xe3\xc0\x2c\x7c\xb7\x6a\xea\x6e\x6e\x60\x0e\xc2\x87\x6f\x96\x18\x26\xe1\x37",
    49);
const char kMachineId[] = "0123456789abcdef0123456789abcdef\n";

class SecretBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp.path.empty());
    WriteFile(machineId, kMachineId);
  }
  // A box without the keyring whose key file lies in a folder not made yet.
  SecretPlaces Places(const std::string& keyFile) const { return {keyFile, "", machineId}; }

  test::TempDir temp;
  std::string machineId = temp / "machine-id";
  std::string keyFile = temp / "store/secret.key";
};

TEST_F(SecretBoxTest, KeyFileFormComesBackAndNeedsItsOwnKey) {
  SecretBox box(Places(keyFile));
  std::string sealed, again, back, why;
  ASSERT_TRUE(box.Protect("hunter2", &sealed, &why)) << why;
  ASSERT_TRUE(box.Protect("hunter2", &again));
  EXPECT_TRUE(sealed.starts_with(SecretBox::kMarker));
  EXPECT_TRUE(SecretBox::IsProtected(sealed));
  EXPECT_EQ(sealed.size(), 7 + SecretBox::kOverhead);
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(sealed, again);  // a fresh nonce every time
  EXPECT_EQ(box.Open(sealed, &back), SecretBox::kOpened);
  EXPECT_EQ(back, "hunter2");

  // The key file was made on first use: 32 bytes, the user's own, for nobody else.
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((temp / "store").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string key = ReadFile(keyFile);
  SecretBox later(Places(keyFile));  // another process: the same key file, the same key
  ASSERT_TRUE(later.Protect("x", &again));
  EXPECT_EQ(ReadFile(keyFile), key);
  EXPECT_EQ(later.Open(sealed, &back), SecretBox::kOpened);
  EXPECT_EQ(back, "hunter2");

  EXPECT_EQ(box.Open("clear text", &back), SecretBox::kClear);
  EXPECT_EQ(back, "clear text");

  std::string tampered = sealed;
  tampered[SecretBox::kMarker.size() + 14] ^= 1;
  EXPECT_EQ(box.Open(tampered, &back, &why), SecretBox::kUnreadable);
  EXPECT_EQ(back, "");
  EXPECT_NE(why.find("another key file or is damaged"), std::string::npos) << why;
  EXPECT_EQ(box.Open(sealed.substr(0, 20), &back), SecretBox::kUnreadable);

  // Another key file (another user, another machine) cannot turn it back.
  SecretBox other(Places(temp / "other/secret.key"));
  ASSERT_TRUE(other.Protect("y", &again));
  EXPECT_EQ(other.Open(sealed, &back), SecretBox::kUnreadable);
  EXPECT_EQ(back, "");

  // Opening never makes a key file; nothing to protect needs none.
  SecretBox fresh(Places(temp / "fresh/secret.key"));
  EXPECT_EQ(fresh.Open(sealed, &back, &why), SecretBox::kUnreadable);
  EXPECT_NE(why.find(temp / "fresh/secret.key"), std::string::npos) << why;
  ASSERT_TRUE(fresh.Protect("", &back));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(std::filesystem::exists(temp / "fresh"));
}

TEST_F(SecretBoxTest, AKeyFileThatOthersCouldReadOrChangeIsRefused) {
  std::string sealed;
  ASSERT_TRUE(SecretBox(Places(keyFile)).Protect("hunter2", &sealed));
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* why;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"readable by the group", [&] { chmod(keyFile.c_str(), 0640); }, "mode 0640"},
      {"readable by everyone", [&] { chmod(keyFile.c_str(), 0644); }, "mode 0644"},
      {"another user's", [&] { ASSERT_EQ(chown(keyFile.c_str(), 65534, 65534), 0); }, "of user 65534", true},
      {"cut short", [&] { WriteFile(keyFile, std::string(16, 'k')); }, "16 bytes instead of 32"},
      {"a link to another file",
       [&] {
         std::filesystem::rename(keyFile, temp / "elsewhere");
         std::filesystem::create_symlink(temp / "elsewhere", keyFile);
       },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    std::string key = ReadFile(keyFile);
    c.spoil();
    SecretBox box(Places(keyFile));
    std::string out = "unchanged", back, why;
    EXPECT_FALSE(box.Protect("new", &out, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(box.Open(sealed, &back, &why), SecretBox::kUnreadable);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(back, "");
    // Refused, never replaced: the key is still there for the user to put right.
    std::filesystem::remove(keyFile);
    std::filesystem::remove(temp / "elsewhere");
    WriteFile(keyFile, key);
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  }
}

TEST_F(SecretBoxTest, TheMachineIdFormOfEarlierVersionsIsStillRead) {
  SecretBox box(Places(keyFile));
  std::string back, why;
  EXPECT_TRUE(SecretBox::IsProtected(kMachineIdForm));
  EXPECT_EQ(box.Open(kMachineIdForm, &back, &why), SecretBox::kOpened) << why;
  EXPECT_EQ(back, "old password 1");
  EXPECT_FALSE(std::filesystem::exists(keyFile));  // reading it needs no key file

  // Protecting again always gives the key file's form.
  std::string sealed;
  ASSERT_TRUE(box.Protect(back, &sealed));
  EXPECT_TRUE(sealed.starts_with(SecretBox::kMarker));

  std::string tampered = kMachineIdForm;
  tampered.back() ^= 1;
  EXPECT_EQ(box.Open(tampered, &back, &why), SecretBox::kUnreadable);
  EXPECT_NE(why.find("another machine or is damaged"), std::string::npos) << why;

  WriteFile(machineId, "fedcba9876543210fedcba9876543210\n");
  EXPECT_EQ(SecretBox(Places(keyFile)).Open(kMachineIdForm, &back), SecretBox::kUnreadable);
  EXPECT_EQ(back, "");

  SecretBox none({keyFile, "", temp / "no-machine-id"});
  EXPECT_EQ(none.Open(kMachineIdForm, &back, &why), SecretBox::kUnreadable);
  EXPECT_NE(why.find("does not have"), std::string::npos) << why;
}

// Containers and systems without systemd have no machine id. The system's own files are
// hidden in a mount namespace of the test's own; nothing of the machine is changed.
TEST_F(SecretBoxTest, AMachineWithoutAMachineIdLosesNothing) {
  HW_REQUIRE_ROOT();
  test::ChildReport r = test::RunInChild([&](test::ChildReporter& out) {
    std::string why;
    if (!test::OwnNamespaces(0, &why) || !test::HideFile("/etc/machine-id", &why) ||
        !test::HideFile("/var/lib/dbus/machine-id", &why)) {
      out("error", why);
      return;
    }
    out("machine-id", ReadFile("/etc/machine-id"));
    // The system's machine id, as the program uses it.
    SecretBox box({keyFile, "", ""});
    std::string sealed, back;
    out("protected", box.Protect("s3cret", &sealed, &why) ? "yes" : why);
    out("opened", box.Open(sealed, &back, &why) == SecretBox::kOpened ? back : why);
    SecretBox later({keyFile, "", ""});
    out("later", later.Open(sealed, &back, &why) == SecretBox::kOpened ? back : why);
    later.Open(kMachineIdForm, &back, &why);
    out("old form", why);
  });
  ASSERT_EQ(r.count("error"), 0u) << r["error"];
  EXPECT_EQ(r["exit"], "0");
  EXPECT_EQ(r["machine-id"], "");
  EXPECT_EQ(r["protected"], "yes");
  EXPECT_EQ(r["opened"], "s3cret");
  EXPECT_EQ(r["later"], "s3cret");
  EXPECT_NE(r["old form"].find("does not have"), std::string::npos) << r["old form"];
}

}  // namespace
}  // namespace hw
