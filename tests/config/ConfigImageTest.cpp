/*
 * Checks the binary configuration image in both directions: the bytes the writer produces, and
 * what the reader makes of current, older, cut off and oversized images. The tests work on global
 * state (currentSettings, the host table with its row order, configImage and its length), which
 * the base fixture resets before each test. Images built by hand must follow the reader's order:
 * tag, notification settings, V21 settings and recipient table where the version has them, then
 * capacity, host count and host records. Refusals are checked by comparing what the writer
 * produces before and after, so a new field is covered once the writer saves it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "ImageFixture.h"
#include "config/ConfigImage.h"
#include "config/ImageFormat.h"

namespace hw {
namespace {

using test::Fixture;

class ConfigImage : public test::ConfigTest {};

constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // network byte order in memory: first octet first
  return static_cast<uint32_t>(a) | (b << 8) | (c << 16) | (static_cast<uint32_t>(d) << 24);
}

// Writes into the shared configImage and so also sets configImageLength, which Snapshot() puts
// back. The result is a copy, so a later write cannot alter an image a test still holds.
std::vector<uint8_t> Write() {
  int64_t n = WriteConfigImage(configImage.data(), configImage.size());
  EXPECT_GT(n, 0);
  // A negative error code is clamped to 0: the test has already failed by then, and an end before
  // the beginning would be undefined behaviour.
  return std::vector<uint8_t>(configImage.begin(), configImage.begin() + std::max<int64_t>(n, 0));
}

// The same record is passed for the settings and for the recipients, so the image fills both, and
// the final true makes its hosts replace the present ones.
ConfigResult Import(const std::vector<uint8_t>& image) {
  return ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true);
}

// The image's settings land in a local record that vanishes on return. currentSettings is passed
// for the recipients alone, and false keeps the hosts already in the table.
ConfigResult Append(const std::vector<uint8_t>& image) {
  Settings dropped;
  return ParseConfigImage(image.data(), image.size(), dropped, *currentSettings, false, ExtensionUse::kHostFields);
}

// Pins the size of a default image, so a field added or resized by accident shows at once. A host
// with empty texts takes 63 bytes: 16 for address, interval, timeout and packet size, 4 single
// bytes, 3 empty strings, 8 bytes of small numbers, 24 for six reserved values and 8 more empty
// strings.
TEST_F(ConfigImage, DefaultImageHasTheDocumentedSize) {
  std::vector<uint8_t> image = Write();
  ASSERT_EQ(image.size(), 515u);
  EXPECT_EQ(configImageLength, 515u);
  EXPECT_EQ(image[0], 9);
  EXPECT_EQ(std::string(image.begin() + 1, image.begin() + 10), "KALVENV26");
  // legacyMailCount stands right after the empty password.
  const size_t params = std::strlen("HOST=<HOST> \"DATATIME=<DATE TIME>\" \"EVENT=<EVENT>\" LOSTRATE=<LOST RATE>");
  // Adds up the fields before the count in file order: 10 for the tag with its length byte, 4
  // flags, the empty program path, three pairs of one byte and four bytes, and so on. An empty
  // string counts 1, its length byte. A field inserted before the password must be added here too.
  const size_t legacyCountAt = 10 + 4 + 1 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 3 + (1 + params) + 1 + 2 + 1 + 1 + 1 + 1;
  EXPECT_EQ(image[legacyCountAt - 1], 0);  // empty password
  EXPECT_EQ(image[legacyCountAt], 0);
  EXPECT_EQ(image[legacyCountAt + 1], 1);  // reservedFlag
  // Host section: capacity 65535, no hosts.
  EXPECT_EQ(std::vector<uint8_t>(image.end() - 4, image.end()), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));

  currentSettings->legacyMailCount = 5;  // the writer always writes and keeps 0
  AddHost(0);
  EXPECT_EQ(Write().size(), 515u + 63u);
  EXPECT_EQ(currentSettings->legacyMailCount, 0);
  AddHost(0);
  EXPECT_EQ(Write().size(), 515u + 2 * 63u);
}

// 300 is 0x012C, so the prefix is the marker 0xFF followed by the length with its low byte first,
// 2C 01.
TEST_F(ConfigImage, LongStringsTakeTheThreeBytePrefix) {
  currentSettings->downMailBody = std::string(300, 'x');
  std::vector<uint8_t> image = Write();
  const uint8_t expect[] = {0xFF, 0x2C, 0x01, 'x', 'x'};
  EXPECT_NE(std::search(image.begin(), image.end(), std::begin(expect), std::end(expect)), image.end());
}

// Gives the fields unusual values, so that one skipped or read in the wrong order shows up either
// in the checks or in the final comparison of bytes.
TEST_F(ConfigImage, WriteReadWriteGivesTheSameBytes) {
  Settings& s = *currentSettings;
  s.password = "secret";
  s.smtpServer = "smtp.example";
  s.startupOptions = 0xF0;
  s.reservedValues = {1, -2, 3, -4, 5, -6};
  s.reservedTexts[6] = "last";
  s.mailAddressCount = 3;
  s.mailAddresses[0] = "a@x";
  s.mailAddresses[2] = "c@x";
  s.mailGroupIds = {};
  s.mailGroupIds[1] = -7;
  s.mailAddresses[3] = "beyond the count";  // never written
  HostRecord* a = AddNamedHost("alpha", Ip(10, 0, 0, 1));
  a->SetHostName("alpha.example");
  a->reservedText[7] = "r7";
  a->options = 1;
  HostRecord* deleted = AddNamedHost("gone", Ip(10, 0, 0, 2));
  deleted->flags |= kHostFlagDeleted;
  AddNamedHost("gamma", Ip(10, 0, 0, 3))->packetSize = 1400;
  // Rows now lead to gamma, gone, alpha while the slots still hold alpha, gone, gamma. The writer
  // must follow the rows and leave out the deleted one, so gamma comes back as row 0 and alpha as
  // row 1.
  std::swap(RowToSlot[0], RowToSlot[2]);  // the user sorted the list: gamma first

  std::vector<uint8_t> first = Write();
  // A fresh record, so that the values checked below can come from the image and not from the
  // assignments above.
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(first), kConfigOk);
  ASSERT_EQ(RowCount, 2u);  // the deleted host is not saved
  EXPECT_EQ(Host(0)->name, "gamma");
  EXPECT_EQ(Host(0)->packetSize, 1400u);
  EXPECT_EQ(Host(1)->HostName(), "alpha.example");
  EXPECT_EQ(Host(1)->ipAddress.load(), Ip(10, 0, 0, 1));
  EXPECT_EQ(currentSettings->password, "secret");
  EXPECT_EQ(currentSettings->mailGroupIds[1], -7);
  EXPECT_TRUE(currentSettings->mailAddresses[3].empty());
  EXPECT_EQ(Write(), first);
}

// The tag without a version number has neither V21 settings nor a recipient table. What the image
// lacks must keep its value in the record, while the old hosts are still replaced.
TEST_F(ConfigImage, ReadsTheOldestVersionIntoTheCurrentRecord) {
  Settings& s = *currentSettings;
  // The count must drop from 4 to the two legacy addresses, but the group ids 7 and 8 stay,
  // because this version stores none.
  s.mailAddressCount = 4;
  s.mailGroupIds[0] = 7;
  s.mailGroupIds[1] = 8;
  s.repeatMailInterval = 42;
  s.senderName = "kept";
  AddNamedHost("old", 1);

  Fixture f;
  f.str("KALVEN");
  test::NotifySettings(f, {"one@x", "two@x"});
  f.u16(0xFFFF).u16(3);
  test::HostShort(f, {192, 0, 2, 1}, 500, 700, "h1");
  // 65535 is the top of the 16-bit range and must not come back negative or cut down.
  test::HostShort(f, {192, 0, 2, 2}, 0xFFFF, 1, "h2");
  test::HostShort(f, {0, 0, 0, 0}, 50, 60, "h3");
  f.raw({0xDE, 0xAD});  // bytes after the last record are ignored
  ASSERT_EQ(Import(f.bytes), kConfigOk);

  EXPECT_EQ(s.mailAddressCount, 2u);
  EXPECT_EQ(s.mailAddresses[1], "two@x");
  EXPECT_EQ(s.mailGroupIds[0], 7);
  EXPECT_EQ(s.mailGroupIds[1], 8);
  EXPECT_EQ(s.legacyMailCount, 2);
  EXPECT_EQ(s.repeatMailInterval, 42);  // the V21 settings are not in this version
  EXPECT_EQ(s.senderName, "kept");
  EXPECT_EQ(s.smtpPort, 2525);
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(s.sendMail, 0);
  EXPECT_EQ(s.upMailBody, "UB");
  ASSERT_EQ(RowCount, 3u);
  // The fixture calls name no packet size, mail group or priority, so each row must show the same
  // values for them.
  for (uint32_t row = 0; row < 3; ++row) {
    const HostRecord* h = Host(row);
    EXPECT_EQ(h->packetSize, 12u);
    EXPECT_EQ(h->mailGroupId, 0);
    EXPECT_EQ(h->highPriority, 1);
    EXPECT_EQ(h->options, 0u);
  }
  EXPECT_EQ(Host(0)->ipAddress.load(), Ip(192, 0, 2, 1));
  EXPECT_EQ(Host(0)->interval, 500u);
  EXPECT_EQ(Host(1)->interval, 65535u);
  EXPECT_EQ(Host(1)->timeout, 1u);
  EXPECT_EQ(Host(2)->HostName(), "h3.host");
  EXPECT_EQ(Host(2)->description, "h3 desc");
  EXPECT_EQ(Host(2)->byHostName.load(), 1);
  EXPECT_EQ(Host(2)->notifyDown, 0);
}

// Version 25 has full host records but no recipient table, and version 21 has the V21 settings
// with short host records. The two images together show that settings and host layout are chosen
// separately by version.
TEST_F(ConfigImage, ReadsVersion25WithFullHostsAndV21Settings) {
  currentSettings->mailAddressCount = 5;
  Fixture f;
  f.str("KALVENV25");
  test::NotifySettings(f, {"only@x"});
  test::V21Settings(f);
  f.u16(0xFFFF).u16(1);
  test::HostFull(f, {10, 1, 2, 3}, "full", 9);
  ASSERT_EQ(Import(f.bytes), kConfigOk);
  const Settings& s = *currentSettings;
  EXPECT_EQ(s.mailAddressCount, 1u);  // from the legacy list alone
  EXPECT_EQ(s.mailAddresses[0], "only@x");
  EXPECT_EQ(s.repeatMailInterval, 15);
  EXPECT_EQ(s.startupOptions, 7u);
  EXPECT_EQ(s.reservedValues[5], 6);
  EXPECT_EQ(s.reservedTexts[6], "r6");
  EXPECT_EQ(s.senderName, "Sender");
  ASSERT_EQ(RowCount, 1u);
  const HostRecord* h = Host(0);
  EXPECT_EQ(h->interval, 3000u);
  EXPECT_EQ(h->timeout, 4000u);
  EXPECT_EQ(h->packetSize, 64u);
  EXPECT_EQ(h->mailGroupId, 9);
  EXPECT_EQ(h->highPriority, 0);
  EXPECT_EQ(h->options, 1u);
  EXPECT_EQ(h->reserved[5], 105u);
  EXPECT_EQ(h->reservedText[7], "t7");

  Fixture v21;
  v21.str("KALVENV21");
  test::NotifySettings(v21, {});
  test::V21Settings(v21);
  v21.u16(0xFFFF).u16(1);
  test::HostShort(v21, {10, 9, 9, 9}, 100, 200, "short");
  // Replacing the record makes sure "Sender" is read from the second image. It also destroys the
  // record that s refers to, so s must not be used from here on.
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(v21.bytes), kConfigOk);
  EXPECT_EQ(currentSettings->senderName, "Sender");
  EXPECT_EQ(Host(0)->packetSize, 12u);
  EXPECT_EQ(Host(0)->timeout, 200u);
}

// A stored host keeps its values, a short interval too, except a packet size that
// would break its probe.
TEST_F(ConfigImage, LoadedHostsFollowTheHostRules) {
  // The first three numbers are stored in the image, the last three are expected after reading.
  // Only the packet size is moved into range: 3 becomes 12 and 70000 becomes 65500, while 12 and
  // 65500 themselves pass unchanged.
  struct Case {
    uint32_t interval, timeout, packetSize;
    uint32_t wantInterval, wantTimeout, wantPacketSize;
  } cases[] = {
      {10, 0, 3, 10, 0, 12},             // replies that could never match
      {0, 2000, 70000, 0, 2000, 65500},  // a request that cannot be sent
      {50, 1, 12, 50, 1, 12},
      {60000, 9000, 65500, 60000, 9000, 65500},
  };
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {});
  test::V21Settings(f);
  test::RecipientTable(f, {});
  f.u16(0xFFFF).u16(static_cast<uint16_t>(std::size(cases)));
  for (const Case& c : cases) {
    // The record is spelled out because test::HostFull takes no interval, timeout or packet size.
    // Fields must stay in this order: a missing byte would shift the records that follow.
    f.raw({10, 0, 0, 1}).u32(c.interval).u32(c.timeout).u32(c.packetSize);
    f.u8(0).u8(0).u8(1).u8(1).str("h").str("").str("");
    f.u16(0).u16(1).u32(0);
    for (int i = 0; i < 6; ++i) f.u32(0);
    for (int i = 0; i < 8; ++i) f.str("");
  }
  ASSERT_EQ(Import(f.bytes), kConfigOk);
  ASSERT_EQ(RowCount, std::size(cases));
  for (uint32_t i = 0; i < RowCount; ++i) {
    EXPECT_EQ(Host(i)->interval, cases[i].wantInterval) << i;
    EXPECT_EQ(Host(i)->timeout, cases[i].wantTimeout) << i;
    EXPECT_EQ(Host(i)->packetSize, cases[i].wantPacketSize) << i;
  }
}

// Intervals below the dialogs' 50 ms come back from a file as they were written, so
// such a file exports byte for byte.
TEST_F(ConfigImage, ShortIntervalsReExportByteForByte) {
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {});
  test::V21Settings(f);
  test::RecipientTable(f, {});
  const uint32_t intervals[] = {0, 1, 10, 49, 50};
  f.u16(0xFFFF).u16(static_cast<uint16_t>(std::size(intervals)));
  for (uint32_t interval : intervals) {
    f.raw({10, 0, 0, 1}).u32(interval).u32(2000).u32(12);
    f.u8(0).u8(0).u8(1).u8(1).str("h").str("").str("");
    f.u16(0).u16(1).u32(0);
    for (int i = 0; i < 6; ++i) f.u32(0);
    for (int i = 0; i < 8; ++i) f.str("");
  }
  ASSERT_EQ(Import(f.bytes), kConfigOk);
  for (uint32_t i = 0; i < RowCount; ++i) EXPECT_EQ(Host(i)->interval, intervals[i]) << i;
  // This holds only because the rest of the image is already in the form the writer gives it. A
  // packet size of 3, for example, would be raised to 12 on reading and the bytes would differ.
  EXPECT_EQ(Snapshot(), f.bytes);
}

TEST_F(ConfigImage, ReadsWideStringsAsUtf8) {
  Fixture f;
  f.str("KALVENV26");
  // The notification settings by hand, with the program path and the user name in the wide form.
  f.u8(0).u8(1).u8(0).u8(1).wide(u"C:\\Programme\\Pr\u00fcfung.exe").u8(1).u32(100).u8(1).u32(3).u8(1).u32(5);
  f.str("").u8(0).u8(1).u8(1).str("params").str("smtp").u16(25).str("from").u8(0).wide(u"J\u00fcrgen").str("");
  f.u8(0).u8(1).str("t").str("ds").str("db").str("us").str("ub");
  test::V21Settings(f);
  test::RecipientTable(f, {{"x@y", 3}});
  f.u16(0xFFFF).u16(0);
  ASSERT_EQ(Import(f.bytes), kConfigOk);
  // The expected literal is split after \xBC because the next letter, f, is a hex digit and would
  // be taken into the escape. C3 BC is the UTF-8 form of U+00FC.
  EXPECT_EQ(currentSettings->programPath,
            "C:\\Programme\\Pr\xC3\xBC"
            "fung.exe");
  EXPECT_EQ(currentSettings->userName, "J\xC3\xBCrgen");
  // The recipient table lies behind both wide strings, so a correct id also shows that the reader
  // stepped over exactly their bytes.
  EXPECT_EQ(currentSettings->mailGroupIds[0], 3);
}

class RejectedImage : public ConfigImage {
 protected:
  // A state that differs from the defaults everywhere a reader writes.
  void SetUp() override {
    // Must run first, since it clears the hosts and replaces currentSettings. The snapshot is
    // taken last, when the state is complete.
    ConfigImage::SetUp();
    currentSettings->smtpServer = "before";
    currentSettings->mailAddressCount = 2;
    currentSettings->mailAddresses[0] = "keep@x";
    currentSettings->mailGroupIds[1] = 5;
    AddNamedHost("keep1", 11);
    AddNamedHost("keep2", 12);
    before = Snapshot();
  }
  // The slot count is checked beside the rows because the snapshot covers saved hosts only: a slot
  // taken by a refused import and not given back need not show in the bytes.
  void ExpectUnchanged() {
    EXPECT_EQ(RowCount, 2u);
    EXPECT_EQ(hostGroups[0]->count.load(), 2);
    EXPECT_EQ(Snapshot(), before);
  }
  // Each section has content, so cutting this image at every length also cuts inside settings,
  // recipients and host records.
  static std::vector<uint8_t> GoodImage() {
    Fixture f;
    f.str("KALVENV26");
    test::NotifySettings(f, {"legacy@x"});
    test::V21Settings(f);
    test::RecipientTable(f, {{"a@x", 1}, {"b@x", 2}});
    f.u16(0xFFFF).u16(2);
    test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
    test::HostFull(f, {10, 0, 0, 2}, "n2", 2);
    return f.bytes;
  }
  std::vector<uint8_t> before;
};

TEST_F(RejectedImage, UnknownTagsChangeNothing) {
  // The tag must match exactly: wrong case, a later number, a shortened version and a trailing
  // space are all refused, and so is an empty tag.
  for (const char* tag : {"kalvenv26", "KALVENV27", "KALVENV2", "KALVEN ", ""}) {
    SCOPED_TRACE(tag);
    std::vector<uint8_t> image = GoodImage();
    Fixture f;
    f.str(tag);
    // Ten bytes are the length byte and the nine characters of KALVENV26. The rest of the image
    // stays sound, so the tag alone can be the reason for refusal.
    image.erase(image.begin(), image.begin() + 10);
    image.insert(image.begin(), f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(Import(image), kConfigUnknownTag);
    EXPECT_EQ(Append(image), kConfigUnknownTag);
    ExpectUnchanged();
  }
}

TEST_F(RejectedImage, EveryCutOffImageChangesNothing) {
  std::vector<uint8_t> image = GoodImage();
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(image.begin(), image.begin() + cut);
    ConfigResult r = Import(part);
    // Below ten bytes the tag itself is incomplete, so either result is accepted. From ten on the
    // tag is known and the image must count as damaged.
    EXPECT_TRUE(r == kConfigDamaged || (cut < 10 && r == kConfigUnknownTag)) << r;
    EXPECT_EQ(Append(part), r);
    // Stops at the first bad length instead of repeating the failure for the remaining ones.
    if (HasFailure()) break;
  }
  ExpectUnchanged();
  EXPECT_EQ(Import(image), kConfigOk);  // the whole image is sound
  EXPECT_EQ(RowCount, 2u);
  EXPECT_EQ(Host(1)->name, "n2");
}

TEST_F(RejectedImage, TooManyRecipientsIsDamage) {
  // 257 is one above the limit. The largest 32-bit value would wrap if multiplied by an element
  // size in 32 bits, or turn into -1 as a signed number.
  for (uint32_t m : {257u, 0xFFFFFFFFu}) {
    Fixture f;
    f.str("KALVENV26");
    test::NotifySettings(f, {});
    test::V21Settings(f);
    f.u32(m);
    // With 300 entries present, 257 could be read in full, so the refusal must come from the limit
    // and not from running out of data.
    for (int i = 0; i < 300; ++i) f.str("r@x");
    for (int i = 0; i < 300; ++i) f.u32(1);
    f.u16(0xFFFF).u16(0);
    EXPECT_EQ(Import(f.bytes), kConfigDamaged);
    ExpectUnchanged();
  }
  Fixture full;
  full.str("KALVENV26");
  test::NotifySettings(full, {});
  test::V21Settings(full);
  std::vector<std::pair<std::string, int32_t>> rows(256, {"r@x", 4});
  test::RecipientTable(full, rows);
  full.u16(0xFFFF).u16(0);
  EXPECT_EQ(Import(full.bytes), kConfigOk);
  EXPECT_EQ(currentSettings->mailAddressCount, 256u);
}

TEST_F(ConfigImage, AppendAddsHostsAndTakesOnlyTheRecipients) {
  Settings& s = *currentSettings;
  s.smtpServer = "mine";
  s.password = "mine";
  s.mailAddressCount = 3;
  AddNamedHost("existing", 1);
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {"legacy@x"});
  test::V21Settings(f);
  test::RecipientTable(f, {{"a@x", 10}, {"b@x", 20}});
  f.u16(0xFFFF).u16(2);
  test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
  test::HostFull(f, {10, 0, 0, 2}, "n2", 2);
  ASSERT_EQ(Append(f.bytes), kConfigOk);
  // Hosts add up, 1 + 2 + 2 = 5, with n2 in rows 2 and 4. Recipients are replaced each time, so
  // their count goes from 3 to 2 and stays there.
  ASSERT_EQ(Append(f.bytes), kConfigOk);  // nothing looks for hosts already present
  EXPECT_EQ(s.smtpServer, "mine");
  EXPECT_EQ(s.password, "mine");
  EXPECT_EQ(s.senderName, "Hostwarden Administrators");
  EXPECT_EQ(s.legacyMailCount, 0);
  EXPECT_EQ(s.mailAddressCount, 2u);
  EXPECT_EQ(s.mailAddresses[1], "b@x");
  EXPECT_EQ(s.mailGroupIds[1], 20);
  ASSERT_EQ(RowCount, 5u);
  EXPECT_EQ(Host(0)->name, "existing");
  EXPECT_EQ(Host(2)->name, "n2");
  EXPECT_EQ(Host(4)->name, "n2");
}

TEST_F(ConfigImage, AFullTableStopsReadingHosts) {
  while (FreeSlots(0) > 2) AddHost(0);
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {});
  test::V21Settings(f);
  test::RecipientTable(f, {{"a@x", 10}});
  // Four hosts are announced for two free slots. A full table ends the reading with success, not
  // with damage, and the two hosts that fit are kept.
  f.u16(0xFFFF).u16(4);
  test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
  test::HostFull(f, {10, 0, 0, 2}, "n2", 2);
  f.raw({1, 2, 3});  // records 3 and 4 are never reached: their damage does not matter
  ASSERT_EQ(Append(f.bytes), kConfigOk);
  EXPECT_EQ(FreeSlots(0), 0);
  EXPECT_EQ(RowCount, 65535u);
  EXPECT_EQ(Host(65534)->name, "n2");
  EXPECT_EQ(currentSettings->mailAddressCount, 1u);
  // With the table full the writer keeps every row: one recipient adds 8 bytes, each
  // fixture host 95.
  EXPECT_EQ(WriteConfigImage(configImage.data(), configImage.size()), 515 + 8 + 65533 * 63 + 2 * 95);
}

TEST_F(ConfigImage, TooLargeImageIsRefusedAndLengthKept) {
  Write();
  uint32_t length = configImageLength;
  // The text alone is longer than the 1500-byte buffer, so the image cannot fit whatever else it
  // holds.
  currentSettings->downMailBody = std::string(2000, 'b');
  std::vector<uint8_t> small(1500);
  EXPECT_EQ(WriteConfigImage(small.data(), small.size()), kConfigTooLarge);
  EXPECT_EQ(configImageLength, length);
}

TEST_F(ConfigImage, StartupLoadClearsHostsAndOpensTheLog) {
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {});
  test::V21Settings(f);
  test::RecipientTable(f, {});
  f.u16(0xFFFF).u16(1);
  test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
  AddNamedHost("old", 1);
  // LoadStartupImage takes no image argument: it reads configImage up to configImageLength, so
  // both must be set before the call.
  std::copy(f.bytes.begin(), f.bytes.end(), configImage.begin());
  configImageLength = static_cast<uint32_t>(f.bytes.size());
  std::string opened;
  EXPECT_EQ(LoadStartupImage([&](const std::string& name) { opened = name; }), kConfigOk);
  EXPECT_EQ(opened, "/var/log/hw.log");
  ASSERT_EQ(RowCount, 1u);
  EXPECT_EQ(Host(0)->name, "n1");

  configImageLength = kConfigImageSize + 1;
  EXPECT_EQ(LoadStartupImage(), kConfigTooLong);
  // The sound image is still in the buffer, but three bytes hold the length byte and two
  // characters of the tag. The row left from the first load shows that a refused load does not
  // clear the hosts.
  configImageLength = 3;
  EXPECT_EQ(LoadStartupImage(), kConfigUnknownTag);
  EXPECT_EQ(RowCount, 1u);
}

}  // namespace
}  // namespace hw
