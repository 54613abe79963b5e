/*
 * Pins the defaults of a newly made Settings record, so that a changed default shows up here as a
 * failed expectation.
 */
#include <gtest/gtest.h>

#include "core/Settings.h"

namespace hw {
namespace {

TEST(Settings, FreshRecordHasTheDefaults) {
  Settings s;
  EXPECT_EQ(s.startupOptions, 3u);
  EXPECT_EQ(s.sendMail, 1);
  EXPECT_EQ(s.playSound, 1);
  EXPECT_EQ(s.popupMessageBox, 0);
  EXPECT_EQ(s.runProgram, 0);
  EXPECT_EQ(s.soundUntilStopped, 1);
  EXPECT_EQ(s.soundDuration, 100);
  EXPECT_EQ(s.continuousLostOn, 1);
  EXPECT_EQ(s.continuousLostCount, 3);
  EXPECT_EQ(s.lostRateOn, 1);
  EXPECT_EQ(s.lostRatePercent, 5);
  EXPECT_EQ(s.smtpPort, 25);
  EXPECT_TRUE(s.smtpServer.empty());
  EXPECT_TRUE(s.senderAddress.empty());
  EXPECT_TRUE(s.logFileName.empty());
  EXPECT_EQ(s.senderName, "Hostwarden Administrators");
  EXPECT_EQ(s.mailAddressCount, 0u);
  EXPECT_EQ(s.repeatMailInterval, 1);
  EXPECT_EQ(s.reservedFlag, 1);
  EXPECT_EQ(s.highPriorityMail, 1);
  // The parts in angle brackets are placeholders kept as plain text in the record; the inner
  // quotes belong to the value, around the arguments that contain blanks.
  EXPECT_EQ(s.programParameters, "HOST=<HOST> \"DATATIME=<DATE TIME>\" \"EVENT=<EVENT>\" LOSTRATE=<LOST RATE>");
  EXPECT_EQ(s.downMailBody,
            "the name is <NAME>\r\nthe IP address is <HOST>\r\nthe datetime is <DATE TIME>\r\n"
            "the EVENT is <EVENT>\r\nthe lost rate is <LOST RATE>");
  // Both mails share one body, in which the <EVENT> placeholder has to tell them apart; their
  // subjects differ in the last word.
  EXPECT_EQ(s.upMailBody, s.downMailBody);
  EXPECT_EQ(s.downMailSubject, "the host of <HOST> is down");
  EXPECT_EQ(s.upMailSubject, "the host of <HOST> is up");
  EXPECT_EQ(s.testMailSubject, "send a test Email");
  // The plain session of every earlier configuration, with the system's trust store.
  EXPECT_EQ(s.smtpSecurity, kSmtpSecurityNone);
  EXPECT_TRUE(s.smtpCaFile.empty());
}

}  // namespace
}  // namespace hw
