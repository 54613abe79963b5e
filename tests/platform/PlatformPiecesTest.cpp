// The platform pieces that the configuration rests on: the key/value store and the
// autostart entry (the secret protection has SecretBoxTest).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/Autostart.h"
#include "platform/KeyValueStore.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using test::ReadFile;
using test::WriteFile;

// A private folder; the store goes into a folder that does not exist yet.
class PlatformPieces : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, which would otherwise work on paths directly under
  // the root folder.
  void SetUp() override { ASSERT_FALSE(temp.path.empty()); }

  // Must stay declared before dir and storePath, since members are initialised in this order and
  // both build on its path.
  test::TempDir temp;
  std::string dir = temp.path;
  std::string storePath = dir + "/store/registry.db";
};

TEST_F(PlatformPieces, StoreKeepsTypedValuesPerKey) {
  KeyValueStore kv;
  // Without the create flag a missing store is reported as kNotFound, and nothing is made on disk.
  EXPECT_EQ(kv.Open(storePath, false), KeyValueStore::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(storePath));
  ASSERT_EQ(kv.Open(storePath, true), KeyValueStore::kOk) << kv.error();
  struct stat st;
  ASSERT_EQ(stat((dir + "/store").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The explicit length keeps the zero byte and what follows it; from the literal alone the string
  // would end after "a".
  const std::string binary("a\0b\xff", 4);
  ASSERT_EQ(kv.Set("K1", "bin", ValueType::kBinary, binary.data(), binary.size()), KeyValueStore::kOk);
  // A null pointer with size 0 is a valid value: it must come back as present and empty, not as
  // kNotFound.
  ASSERT_EQ(kv.Set("K1", "empty", ValueType::kBinary, nullptr, 0), KeyValueStore::kOk);
  ASSERT_EQ(kv.SetText("K1", "text", "hello"), KeyValueStore::kOk);
  ASSERT_EQ(kv.SetU32("K2", "text", 0xA1B2C3D4), KeyValueStore::kOk);  // same name, other key
  kv.Close();

  // Reopened without the create flag, so the values read below have to come from the file.
  ASSERT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);
  std::string data;
  ValueType type{};
  ASSERT_EQ(kv.Get("K1", "bin", &data, &type), KeyValueStore::kOk);
  EXPECT_EQ(data, binary);
  EXPECT_EQ(type, ValueType::kBinary);
  ASSERT_EQ(kv.Get("K1", "empty", &data), KeyValueStore::kOk);
  EXPECT_TRUE(data.empty());
  ASSERT_EQ(kv.GetText("K1", "text", &data), KeyValueStore::kOk);
  EXPECT_EQ(data, "hello");
  uint32_t v = 0;
  ASSERT_EQ(kv.GetU32("K2", "text", &v), KeyValueStore::kOk);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  EXPECT_EQ(kv.GetU32("K1", "text", &v), KeyValueStore::kNotFound);  // 5 bytes, not a u32
  EXPECT_EQ(kv.Get("K3", "text", &data), KeyValueStore::kNotFound);
  char small[2];
  size_t size = 0;
  // On kTooSmall the size still gives the full length, 5 for "hello" with no terminator counted,
  // so a caller can tell how much room it needs.
  EXPECT_EQ(kv.GetInto("K1", "text", small, sizeof small, &size), KeyValueStore::kTooSmall);
  EXPECT_EQ(size, 5u);

  ASSERT_EQ(kv.Begin(), KeyValueStore::kOk);
  ASSERT_EQ(kv.SetText("K1", "text", "changed"), KeyValueStore::kOk);
  ASSERT_EQ(kv.Delete("K1", "bin"), KeyValueStore::kOk);
  // Has to undo both kinds of change, the overwritten text and the deleted value.
  kv.Rollback();
  ASSERT_EQ(kv.GetText("K1", "text", &data), KeyValueStore::kOk);
  EXPECT_EQ(data, "hello");
  EXPECT_EQ(kv.Get("K1", "bin", &data), KeyValueStore::kOk);

  ASSERT_EQ(kv.Begin(), KeyValueStore::kOk);
  ASSERT_EQ(kv.Delete("K1", "bin"), KeyValueStore::kOk);
  ASSERT_EQ(kv.Commit(), KeyValueStore::kOk);
  EXPECT_EQ(kv.Get("K1", "bin", &data), KeyValueStore::kNotFound);
  // Deleting what is already gone is reported, not passed over as success.
  EXPECT_EQ(kv.Delete("K1", "bin"), KeyValueStore::kNotFound);
}

TEST_F(PlatformPieces, StoreFailureKeepsTheSystemsText) {
  WriteFile(dir + "/file", std::string("x"));
  KeyValueStore kv;
  // A plain file stands where the store's folder would have to be, so the folder cannot be made
  // even with the create flag.
  EXPECT_EQ(kv.Open(dir + "/file/registry.db", true), KeyValueStore::kFailed);
  EXPECT_NE(kv.error().find("Not a directory"), std::string::npos) << kv.error();
  WriteFile(dir + "/junk.db", std::string(4096, 'j'));
  EXPECT_EQ(kv.Open(dir + "/junk.db", false), KeyValueStore::kFailed);
  EXPECT_NE(kv.error().find("not a database"), std::string::npos) << kv.error();
}

TEST(AutostartExec, QuotesAsDesktopEntriesDemand) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up inside the quotes. A dollar sign first gets one backslash, which
  // the second layer doubles, so two stand before it; a backslash itself becomes two, then four. A
  // percent sign is doubled because it starts a field code, but needs no quotes. The argument ICON
  // stays outside the quotes.
  const Case cases[] = {
      {"/usr/bin/hostwarden", "/usr/bin/hostwarden ICON"},
      {"/opt/My Apps/hostwarden", "\"/opt/My Apps/hostwarden\" ICON"},
      {"/opt/a$b/hw", "\"/opt/a\\\\$b/hw\" ICON"},
      {"/opt/back\\slash/hw", "\"/opt/back\\\\\\\\slash/hw\" ICON"},
      {"/opt/100%/hw", "/opt/100%%/hw ICON"},
      {"/opt/say \"hi\"/hw", "\"/opt/say \\\\\"hi\\\\\"/hw\" ICON"},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartExecLine(c.path), c.exec) << c.path;
}

TEST_F(PlatformPieces, AutostartEntryNamesThisProgram) {
  std::string autostart = dir + "/config/autostart";
  // Neither config nor autostart exists yet, so the call has to make both folders.
  ASSERT_EQ(SetRunAtStartup(autostart), kAutostartOk);
  std::string text = ReadFile(autostart + "/hostwarden.desktop");
  // The running program is the test itself, so the entry must carry the test's resolved path,
  // escaped as AutostartExecLine does it.
  std::string program = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + AutostartExecLine(program) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ICON\n"), std::string::npos);
  ASSERT_EQ(SetRunAtStartup(autostart), kAutostartOk);  // rewritten in place
  ASSERT_EQ(ClearRunAtStartup(autostart), kAutostartOk);
  EXPECT_FALSE(std::filesystem::exists(autostart + "/hostwarden.desktop"));
  // Unlike the store's Delete, clearing an entry that is not there counts as success, so it can be
  // repeated.
  EXPECT_EQ(ClearRunAtStartup(autostart), kAutostartOk);  // nothing to delete
  std::string error;
  WriteFile(dir + "/plain", std::string("x"));
  EXPECT_EQ(SetRunAtStartup(dir + "/plain/autostart", &error), kAutostartFailed);
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace hw
