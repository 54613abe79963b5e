// The SMTP password of stores written by earlier versions, and of stores whose password
// cannot be turned back where they are loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "config/ConfigImage.h"
#include "config/ImageStore.h"
#include "platform/KeyValueStore.h"
#include "platform/SecretBox.h"

namespace hw {
namespace {

// "old password 1" as an earlier version protected it with the machine id that
// ConfigTest gives every test.
const std::string kMachineIdForm(
    "\x01\x48\x57\x53\x42\x31\x3a\xc4\xaf\x2c\xff\xfd\x62\x4b\x1c\xe1\x84\x5b\x16\x9f\x90\xe3\xf9\x6f\x64\xa8\xec\xae"
    "\x25\xcd\xe3\xc0\x2c\x7c\xb7\x6a\xea\x6e\x6e\x60\x0e\xc2\x87\x6f\x96\x18\x26\xe1\x37",
    49);

class StoredPassword : public test::ConfigTest {
 protected:
  // The current settings as an image whose password field holds `field` as it stands
  // in the store, written piece by piece as an earlier version did.
  void StoreAsEarlierVersion(const std::string& field) {
    std::string keep = currentSettings->password;
    currentSettings->password = field;
    int64_t n = WriteConfigImage(configImage.data(), configImage.size());
    currentSettings->password = keep;
    ASSERT_GT(n, 0);
    KeyValueStore kv;
    ASSERT_EQ(kv.Open(storePath, true), KeyValueStore::kOk) << kv.error();
    for (uint32_t k = 0;; ++k) {
      size_t at = static_cast<size_t>(k) * kImagePieceSize;
      size_t size = std::min<size_t>(kImagePieceSize, static_cast<size_t>(n) - at);
      ASSERT_EQ(kv.Set(kConfigKey, ImagePieceName(k), ValueType::kBinary, configImage.data() + at, size),
                KeyValueStore::kOk);
      if (size < kImagePieceSize) break;
    }
    ASSERT_EQ(kv.SetU32(kConfigKey, "MaxLength", static_cast<uint32_t>(n)), KeyValueStore::kOk);
  }
  // Loads the store with a new ImageStore (a new start); the settings it holds.
  Settings Load(std::string* error = nullptr) {
    ImageStore store(storePath, machineId);
    std::vector<uint8_t> buf(kConfigImageSize);
    int64_t n = store.LoadImageFromRegistry(buf.data(), static_cast<uint32_t>(buf.size()));
    if (error != nullptr) *error = store.error();
    Settings s;
    EXPECT_GT(n, 0) << store.error();
    if (n > 0) {
      EXPECT_EQ(ParseConfigImage(buf.data(), static_cast<size_t>(n), s, s, true), kConfigOk);
    }
    return s;
  }
  std::string StoredBytes() {
    KeyValueStore kv;
    std::string data;
    EXPECT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);
    EXPECT_EQ(kv.Get(kConfigKey, "item0", &data), KeyValueStore::kOk);
    return data;
  }
  // Loads, changes the server (not the password) and saves, as a start that changed a
  // setting does.
  void LoadChangeAndSave(const std::string& server) {
    ImageStore store(storePath, machineId);
    int64_t n = store.LoadImageFromRegistry(configImage.data(), static_cast<uint32_t>(configImage.size()));
    ASSERT_GT(n, 0);
    ASSERT_EQ(ParseConfigImage(configImage.data(), static_cast<size_t>(n), *currentSettings, *currentSettings, true),
              kConfigOk);
    currentSettings->smtpServer = server;
    n = WriteConfigImage(configImage.data(), configImage.size());
    ASSERT_EQ(store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(n)), 1) << store.error();
  }
};

TEST_F(StoredPassword, AStoreProtectedWithTheMachineIdIsReadAndMovesToTheKeyFile) {
  currentSettings->smtpServer = "mail.example";
  StoreAsEarlierVersion(kMachineIdForm);
  std::string why;
  EXPECT_EQ(Load(&why).password, "old password 1") << why;

  LoadChangeAndSave("mail2.example");
  std::string stored = StoredBytes();
  EXPECT_EQ(stored.find(SecretBox::kMachineMarker), std::string::npos);
  EXPECT_NE(stored.find(SecretBox::kMarker), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/store/secret.key"));
  // Now it needs no machine id.
  WriteFile(machineId, "ffffffffffffffffffffffffffffffff\n");
  Settings s = Load(&why);
  EXPECT_EQ(s.password, "old password 1") << why;
  EXPECT_EQ(s.smtpServer, "mail2.example");
}

// A start where the password cannot be turned back (the keyring of another session,
// a key file put aside) loads it as empty; saving a change there must not lose it.
TEST_F(StoredPassword, APasswordThatCannotBeReadHereSurvivesASaveThere) {
  struct Case {
    const char* name;
    std::function<void()> store;  // stores an image with a password that this start cannot read
    std::function<void()> mend;   // makes it readable again
    std::string password;         // what comes back after mending
  };
  const std::string keyFile = dir + "/store/secret.key";
  std::vector<Case> cases = {
      {"key file put aside",
       [&] {
         currentSettings->password = "hunter2";
         int64_t n = WriteConfigImage(configImage.data(), configImage.size());
         ImageStore store(storePath, machineId);
         ASSERT_EQ(store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(n)), 1);
         currentSettings->password.clear();
         std::filesystem::rename(keyFile, dir + "/aside.key");
       },
       [&] { std::filesystem::rename(dir + "/aside.key", keyFile); }, "hunter2"},
      {"in the keyring of a desktop session",
       [&] { StoreAsEarlierVersion(std::string(SecretBox::kKeyringMarker)); },
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/store");
    c.store();
    std::string before = StoredBytes(), why;
    size_t field = before.find("\x01HWS");
    ASSERT_NE(field, std::string::npos);
    std::string form = before.substr(field, 7);

    EXPECT_EQ(Load(&why).password, "");
    EXPECT_FALSE(why.empty());
    LoadChangeAndSave("changed.example");
    std::string after = StoredBytes();
    EXPECT_NE(after.find(form), std::string::npos) << "the stored form was replaced";
    EXPECT_FALSE(std::filesystem::exists(keyFile));  // and no key file was made for nothing
    if (c.mend) {
      c.mend();
      Settings s = Load(&why);
      EXPECT_EQ(s.password, c.password) << why;
      EXPECT_EQ(s.smtpServer, "changed.example");
    }
  }
}

}  // namespace
}  // namespace hw
