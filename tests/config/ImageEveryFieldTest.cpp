// One "KALVENV26" image put together by hand with a value of its own in every field of
// every part: two fields swapped in both the reader and the writer read back and write
// back unchanged when they hold equal values, but not here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "ImageFixture.h"
#include "config/ConfigImage.h"

namespace hw {
namespace {

using test::Fixture;

class ImageEveryField : public test::ConfigTest {};

// The fields of one host record, full layout, with values that no other host and no
// other field of the record has.
void Host(Fixture& f, uint8_t k) {
  f.raw({10, 20, 30, static_cast<uint8_t>(40 + k)});                    // ipAddress
  f.u32(1000u + k).u32(2000u + k).u32(300u + k);                        // interval, timeout, packetSize
  for (int i = 2; i <= 5; ++i) f.u8(static_cast<uint8_t>(i + 10 * k));  // byHostName .. notifyUp
  const std::string n = std::to_string(k);
  f.str("name " + n).str("host" + n + ".example").str("description " + n);
  f.u16(static_cast<uint16_t>(600 + k)).u16(static_cast<uint16_t>(700 + k)).u32(800u + k);  // group .. options
  for (uint32_t i = 0; i < 6; ++i) f.u32(900u + 10 * k + i);                                // reserved
  for (int i = 0; i < 8; ++i) f.str("host " + n + " text " + std::to_string(i));            // reservedText
}

std::vector<uint8_t> EveryFieldImage() {
  Fixture f;
  f.str("KALVENV26");
  // The notification settings.
  f.u8(2).u8(3).u8(4).u8(5);        // popupMessageBox, sendMail, runProgram, playSound
  f.str("/opt/hw/on-event");        // programPath
  f.u8(6).u32(101);                 // soundUntilStopped, soundDuration
  f.u8(7).u32(102);                 // continuousLostOn, continuousLostCount
  f.u8(8).u32(99);                  // lostRateOn, lostRatePercent (at most 100)
  f.str("/var/log/hw-events.log");  // logFileName
  f.u8(9).u8(10).u8(11);            // logSummary, logStateChanged, logNotify
  f.str("--host <HOST>");           // programParameters
  f.str("smtp.example.org");        // smtpServer
  f.u16(2601);                      // smtpPort
  f.str("alerts@example.org");      // senderAddress
  f.u8(12).str("mail user");        // useLogin, userName
  f.str("mail password");           // password
  f.u8(0);                          // legacyMailCount: always 0 from the writer
  f.u8(13);                         // reservedFlag
  f.str("test subject").str("down subject").str("down body").str("up subject").str("up body");
  // The settings of version 21.
  f.u8(14).u32(104).u32(0x1F3).u16(2602).u16(2603);  // repeatDownMail .. logOptions
  for (int32_t v : {105, -106, 107, -108, 109, -110}) f.u32(static_cast<uint32_t>(v));
  f.str("sender name");
  for (int i = 0; i < 7; ++i) f.str("settings text " + std::to_string(i));
  // The recipient table.
  test::RecipientTable(f, {{"first@example.org", 111}, {"second@example.org", -112}, {"third@example.org", 113}});
  f.u16(0xFFFF).u16(2);
  Host(f, 1);
  Host(f, 2);
  return f.bytes;
}

TEST_F(ImageEveryField, EveryFieldReadsIntoItsOwnPlaceAndWritesBackByteForByte) {
  const std::vector<uint8_t> image = EveryFieldImage();
  ASSERT_EQ(ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true), kConfigOk);

  const Settings& s = *currentSettings;
  EXPECT_EQ(s.popupMessageBox, 2);
  EXPECT_EQ(s.sendMail, 3);
  EXPECT_EQ(s.runProgram, 4);
  EXPECT_EQ(s.playSound, 5);
  EXPECT_EQ(s.programPath, "/opt/hw/on-event");
  EXPECT_EQ(s.soundUntilStopped, 6);
  EXPECT_EQ(s.soundDuration, 101);
  EXPECT_EQ(s.continuousLostOn, 7);
  EXPECT_EQ(s.continuousLostCount, 102);
  EXPECT_EQ(s.lostRateOn, 8);
  EXPECT_EQ(s.lostRatePercent, 99);
  EXPECT_EQ(s.logFileName, "/var/log/hw-events.log");
  EXPECT_EQ(s.logSummary, 9);
  EXPECT_EQ(s.logStateChanged, 10);
  EXPECT_EQ(s.logNotify, 11);
  EXPECT_EQ(s.programParameters, "--host <HOST>");
  EXPECT_EQ(s.smtpServer, "smtp.example.org");
  EXPECT_EQ(s.smtpPort, 2601);
  EXPECT_EQ(s.senderAddress, "alerts@example.org");
  EXPECT_EQ(s.useLogin, 12);
  EXPECT_EQ(s.userName, "mail user");
  EXPECT_EQ(s.password, "mail password");
  EXPECT_EQ(s.legacyMailCount, 0);
  EXPECT_EQ(s.reservedFlag, 13);
  EXPECT_EQ(s.testMailSubject, "test subject");
  EXPECT_EQ(s.downMailSubject, "down subject");
  EXPECT_EQ(s.downMailBody, "down body");
  EXPECT_EQ(s.upMailSubject, "up subject");
  EXPECT_EQ(s.upMailBody, "up body");
  EXPECT_EQ(s.repeatDownMail, 14);
  EXPECT_EQ(s.repeatMailInterval, 104);
  EXPECT_EQ(s.startupOptions, 0x1F3u);
  EXPECT_EQ(s.highPriorityMail, 2602);
  EXPECT_EQ(s.logOptions, 2603);
  EXPECT_EQ(s.reservedValues, (std::array<int32_t, 6>{105, -106, 107, -108, 109, -110}));
  EXPECT_EQ(s.senderName, "sender name");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.reservedTexts[i], "settings text " + std::to_string(i));
  ASSERT_EQ(s.mailAddressCount, 3u);
  EXPECT_EQ(s.mailAddresses[0], "first@example.org");
  EXPECT_EQ(s.mailAddresses[1], "second@example.org");
  EXPECT_EQ(s.mailAddresses[2], "third@example.org");
  EXPECT_EQ(s.mailGroupIds[0], 111);
  EXPECT_EQ(s.mailGroupIds[1], -112);
  EXPECT_EQ(s.mailGroupIds[2], 113);

  ASSERT_EQ(RowCount, 2u);
  for (uint32_t k = 1; k <= 2; ++k) {
    const HostRecord& h = *Host(k - 1);
    const std::string n = std::to_string(k);
    SCOPED_TRACE("host " + n);
    const uint8_t ip[4] = {10, 20, 30, static_cast<uint8_t>(40 + k)};
    uint32_t address = 0;
    std::memcpy(&address, ip, 4);
    EXPECT_EQ(h.ipAddress.load(), address);
    EXPECT_EQ(h.interval.load(), 1000u + k);
    EXPECT_EQ(h.timeout.load(), 2000u + k);
    EXPECT_EQ(h.packetSize.load(), 300u + k);
    EXPECT_EQ(h.byHostName.load(), 2 + 10 * k);
    EXPECT_EQ(h.resolveToName, 3 + 10 * k);
    EXPECT_EQ(h.notifyDown, 4 + 10 * k);
    EXPECT_EQ(h.notifyUp, 5 + 10 * k);
    EXPECT_EQ(h.name, "name " + n);
    EXPECT_EQ(h.HostName(), "host" + n + ".example");
    EXPECT_EQ(h.description, "description " + n);
    EXPECT_EQ(h.mailGroupId, 600 + k);
    EXPECT_EQ(h.highPriority, 700 + k);
    EXPECT_EQ(h.options.load(), 800u + k);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(h.reserved[i], 900u + 10 * k + i);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.reservedText[i], "host " + n + " text " + std::to_string(i));
  }

  const int64_t length = WriteConfigImage(configImage.data(), configImage.size());
  ASSERT_EQ(length, static_cast<int64_t>(image.size()));
  EXPECT_EQ(std::vector<uint8_t>(configImage.begin(), configImage.begin() + length), image);
}

}  // namespace
}  // namespace hw
