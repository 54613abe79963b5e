/*
 * Saves images through ImageStore, loads them back and inspects the raw values in between. An
 * image is cut into pieces of 1000 bytes under the names from ImagePieceName, a shorter piece ends
 * it, and MaxLength holds the total that the joined pieces must match. The password is protected
 * on the way in and clear again on the way out. A save that dies before MaxLength is written must
 * leave the earlier image loadable, although its pieces have the same names as the new ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "config/ConfigImage.h"
#include "config/ImageStore.h"
#include "platform/KeyValueStore.h"

namespace hw {
namespace {

class ImageStoreTest : public test::ConfigTest {
 protected:
  // Bytes without a version tag: the store keeps them as they are.
  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The pattern repeats after 256 bytes and 1000 is no multiple of 256, so neighbouring full
    // pieces differ and a swapped or doubled piece shows up.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    // Seed 9 would start the data with 09, the length prefix in front of "KALVENV26"; F0 rules out
    // even the beginning of a tag.
    if (n > 0) v[0] = 0xF0;
    return v;
  }
  // Loads through a new ImageStore, so the bytes come from the store and not from the object that
  // saved them. Any result not above zero gives an empty vector; an empty image and a refused load
  // are told apart by *result.
  std::vector<uint8_t> Load(int64_t* result) {
    ImageStore store(storePath, machineId);
    std::vector<uint8_t> buf(kConfigImageSize);
    *result = store.LoadImageFromRegistry(buf.data(), static_cast<uint32_t>(buf.size()));
    buf.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
    return buf;
  }
  // Passing kNotFound as the expected result turns this into a check that the piece is absent.
  std::vector<uint8_t> Piece(KeyValueStore& kv, uint32_t k, KeyValueStore::Result expect = KeyValueStore::kOk) {
    std::string data;
    EXPECT_EQ(kv.Get(kConfigKey, ImagePieceName(k), &data), expect) << ImagePieceName(k);
    return std::vector<uint8_t>(data.begin(), data.end());
  }
  uint32_t MaxLength(KeyValueStore& kv) {
    uint32_t v = 0;
    EXPECT_EQ(kv.GetU32(kConfigKey, "MaxLength", &v), KeyValueStore::kOk);
    return v;
  }
};

TEST(ImagePieceNames, AreLowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(ImagePieceName(0), "item0");
  EXPECT_EQ(ImagePieceName(9), "item9");
  EXPECT_EQ(ImagePieceName(10), "itema");
  EXPECT_EQ(ImagePieceName(15), "itemf");
  EXPECT_EQ(ImagePieceName(16), "item10");
  // 8388 is 2 * 4096 + 12 * 16 + 4, so the zero digit inside 20c4 has to stay while leading zeros
  // go.
  EXPECT_EQ(ImagePieceName(8388), "item20c4");
}

TEST_F(ImageStoreTest, PiecesOfAThousandBytesAndALastShortOne) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  // A multiple of 1000 is closed by an empty piece: 2000 bytes give two full pieces and an empty
  // item2. An empty image is a lone empty item0.
  const Case cases[] = {{2000, {1000, 1000, 0}}, {999, {999}}, {0, {0}}, {2345, {1000, 1000, 345}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Each case needs a fresh store: item1 left over from the 2000 bytes would break the kNotFound
    // check for 999.
    std::filesystem::remove_all(dir + "/store");
    std::vector<uint8_t> image = Pattern(c.length, 3);
    ImageStore store(storePath, machineId);
    ASSERT_EQ(store.SaveImageToRegistry(image.data(), static_cast<uint32_t>(image.size())), 1) << store.error();
    KeyValueStore kv;
    ASSERT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);
    EXPECT_EQ(MaxLength(kv), c.length);
    std::vector<uint8_t> joined;
    for (uint32_t k = 0; k < c.pieces.size(); ++k) {
      std::vector<uint8_t> p = Piece(kv, k);
      EXPECT_EQ(p.size(), c.pieces[k]);
      joined.insert(joined.end(), p.begin(), p.end());
    }
    Piece(kv, static_cast<uint32_t>(c.pieces.size()), KeyValueStore::kNotFound);
    EXPECT_EQ(joined, image);
    ValueType type{};
    std::string data;
    kv.Get(kConfigKey, "MaxLength", &data, &type);
    EXPECT_EQ(type, ValueType::kBinary);
    int64_t result = 0;
    EXPECT_EQ(Load(&result), image);
    EXPECT_EQ(result, static_cast<int64_t>(c.length));
  }
}

TEST_F(ImageStoreTest, AShorterSaveLeavesOldPiecesThatTheLoadNeverReaches) {
  ImageStore store(storePath, machineId);
  // 5000 bytes fill item0 to item4 and add an empty item5; 1500 bytes then rewrite only item0 and
  // item1. With 500 bytes item1 ends the image. A load that ran on to the old pieces would collect
  // 4500 bytes.
  std::vector<uint8_t> big = Pattern(5000, 1), small = Pattern(1500, 2);
  ASSERT_EQ(store.SaveImageToRegistry(big.data(), 5000), 1);
  ASSERT_EQ(store.SaveImageToRegistry(small.data(), 1500), 1);
  KeyValueStore kv;
  ASSERT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);
  EXPECT_EQ(Piece(kv, 1).size(), 500u);
  for (uint32_t k = 2; k <= 4; ++k) EXPECT_EQ(Piece(kv, k).size(), 1000u);
  EXPECT_EQ(Piece(kv, 5).size(), 0u);
  int64_t result = 0;
  EXPECT_EQ(Load(&result), small);
  EXPECT_EQ(result, 1500);
}

TEST_F(ImageStoreTest, DamagedStoresAreRefused) {
  int64_t result = 0;
  Load(&result);
  EXPECT_EQ(result, ImageStore::kLoadMissing);  // first run: no database at all
  // A load must not create the database as a side effect.
  EXPECT_FALSE(std::filesystem::exists(storePath));

  std::vector<uint8_t> image = Pattern(2000, 5);
  ImageStore store(storePath, machineId);
  ASSERT_EQ(store.SaveImageToRegistry(image.data(), 2000), 1);
  KeyValueStore kv;
  ASSERT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);

  // The pieces still join to 2000 bytes, so every value is present and only the total disagrees.
  ASSERT_EQ(kv.SetU32(kConfigKey, "MaxLength", 2001), KeyValueStore::kOk);
  Load(&result);
  EXPECT_EQ(result, ImageStore::kLoadMismatch);

  // D0 07 is 2000 in little-endian order, the right length, but a value of three bytes is not
  // accepted as a u32 and counts as missing.
  uint8_t three[3] = {0xD0, 0x07, 0};
  ASSERT_EQ(kv.Set(kConfigKey, "MaxLength", ValueType::kBinary, three, 3), KeyValueStore::kOk);
  Load(&result);
  EXPECT_EQ(result, ImageStore::kLoadMissing);

  // MaxLength is put right first, so that the lost item1 is the only damage left.
  ASSERT_EQ(kv.SetU32(kConfigKey, "MaxLength", 2000), KeyValueStore::kOk);
  ASSERT_EQ(kv.Delete(kConfigKey, "item1"), KeyValueStore::kOk);
  Load(&result);
  EXPECT_EQ(result, ImageStore::kLoadMissing);

  // A piece that does not fit the buffer.
  ASSERT_EQ(store.SaveImageToRegistry(image.data(), 2000), 1);
  // item0 fits into 1500 bytes and item1 would end at 2000. The result is the same as for a lost
  // piece, so callers cannot tell the two apart.
  std::vector<uint8_t> buf(1500);
  EXPECT_EQ(store.LoadImageFromRegistry(buf.data(), 1500), ImageStore::kLoadMissing);

  ASSERT_EQ(kv.Delete(kConfigKey, "MaxLength"), KeyValueStore::kOk);
  Load(&result);
  EXPECT_EQ(result, ImageStore::kLoadMissing);
}

TEST_F(ImageStoreTest, PasswordIsStoredProtectedAndComesBack) {
  currentSettings->password = "s3cr3t-pass";
  currentSettings->smtpServer = "smtp.example";
  AddNamedHost("h", 1);
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  std::vector<uint8_t> image(configImage.begin(), configImage.begin() + n);
  ImageStore store(storePath, machineId);
  ASSERT_EQ(store.SaveImageToRegistry(image.data(), static_cast<uint32_t>(n)), 1) << store.error();

  KeyValueStore kv;
  ASSERT_EQ(kv.Open(storePath, false), KeyValueStore::kOk);
  std::vector<uint8_t> stored = Piece(kv, 0);
  const std::string clear = "s3cr3t-pass";
  EXPECT_EQ(std::search(stored.begin(), stored.end(), clear.begin(), clear.end()), stored.end());
  EXPECT_NE(std::search(stored.begin(), stored.end(), SecretBox::kMarker.begin(), SecretBox::kMarker.end()),
            stored.end());
  // MaxLength counts the stored bytes, which protection makes longer, and not the n bytes handed
  // to the save; otherwise the load would find a mismatch.
  EXPECT_EQ(MaxLength(kv), n + SecretBox::kOverhead);
  struct stat st;
  ASSERT_EQ(stat(storePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int64_t result = 0;
  EXPECT_EQ(Load(&result), image);  // the loaded image holds the clear password again

  // The key file beside the store protected it, so that only this user turns it back.
  struct stat key;
  ASSERT_EQ(stat((dir + "/store/secret.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // Without that key file (another user, another machine) it cannot be turned back: the
  // password is taken as empty, the rest stays.
  std::filesystem::rename(dir + "/store/secret.key", dir + "/elsewhere.key");
  std::vector<uint8_t> other = Load(&result);
  ASSERT_GT(result, 0);
  // A fresh Settings is used because currentSettings still holds the password set above, which
  // would hide whether the parsed one is empty.
  Settings s;
  ASSERT_EQ(ParseConfigImage(other.data(), other.size(), s, s, true), kConfigOk);
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.smtpServer, "smtp.example");
  EXPECT_EQ(RowCount, 1u);
}

TEST_F(ImageStoreTest, AClearPasswordFromAnEarlierStoreIsTaken) {
  currentSettings->password = "plain-old";
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  // An earlier store kept the image as it was written, password in the clear.
  KeyValueStore kv;
  // The values are set directly, since SaveImageToRegistry would protect the password.
  ASSERT_EQ(kv.Open(storePath, true), KeyValueStore::kOk);
  // The whole image goes into item0 with no item1 behind it, so it has to be shorter than a full
  // piece.
  ASSERT_EQ(kv.Set(kConfigKey, "item0", ValueType::kBinary, configImage.data(), static_cast<size_t>(n)),
            KeyValueStore::kOk);
  ASSERT_EQ(kv.SetU32(kConfigKey, "MaxLength", static_cast<uint32_t>(n)), KeyValueStore::kOk);
  int64_t result = 0;
  std::vector<uint8_t> loaded = Load(&result);
  EXPECT_EQ(loaded, std::vector<uint8_t>(configImage.begin(), configImage.begin() + n));
}

TEST_F(ImageStoreTest, ASaveKilledHalfWayLeavesTheEarlierImage) {
  std::vector<uint8_t> earlier = Pattern(5000, 9), later = Pattern(9000, 4);
  {
    ImageStore store(storePath, machineId);
    ASSERT_EQ(store.SaveImageToRegistry(earlier.data(), 5000), 1);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ImageStore store(storePath, machineId);
    // The child reports once piece 6 is written and then waits inside the save, so the kill hits a
    // known point and not a guessed delay. 9000 bytes need item0 to item9, so the save is
    // unfinished, yet new bytes for all pieces of the earlier image have been handed over.
    store.pieceWritten = [&](uint32_t piece) {
      if (piece == 6) {  // past the end of the earlier image, MaxLength not yet written
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;) pause();
      }
    };
    store.SaveImageToRegistry(later.data(), 9000);
    _exit(3);  // not reached
  }
  // With the parent's write end closed, read returns 0 if the child dies early; left open, it
  // would block for ever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Death by signal rules out the exit with 3, which would mean that the save had run to its end.
  ASSERT_TRUE(WIFSIGNALED(status));
  int64_t result = 0;
  EXPECT_EQ(Load(&result), earlier);
  EXPECT_EQ(result, 5000);
  // And the store takes the next save.
  ImageStore store(storePath, machineId);
  ASSERT_EQ(store.SaveImageToRegistry(later.data(), 9000), 1) << store.error();
  EXPECT_EQ(Load(&result), later);
}

}  // namespace
}  // namespace hw
