// The entry rules beside the records: setting numbers within their ranges, texts
// without control characters (multi-line edits keep their line breaks), the host texts
// of the host dialogs, and how a text that still holds one is written on a line.
#include <gtest/gtest.h>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/LineText.h"
#include "core/SettingRules.h"

namespace hw {
namespace {

TEST(SettingRules, NumbersOutsideTheirRangeAreRefused) {
  struct {
    const char* name;
    int64_t value;
    int expected;
  } cases[] = {
      {"lostRatePercent", 0, kSettingOutOfRange},  // "lost rate is more than switch" on a perfect host
      {"lostRatePercent", -1, kSettingOutOfRange},
      {"lostRatePercent", 1, kSettingOk},
      {"lostRatePercent", 100, kSettingOk},
      {"lostRatePercent", 101, kSettingOutOfRange},
      {"continuousLostCount", 0, kSettingOutOfRange},
      {"continuousLostCount", -3, kSettingOutOfRange},  // would never let a host change state
      {"continuousLostCount", 1, kSettingOk},
      {"soundDuration", -1, kSettingOutOfRange},
      {"soundDuration", 0, kSettingOk},  // sounds until stopped
      {"smtpPort", 0, kSettingOutOfRange},
      {"smtpPort", 65535, kSettingOk},
      {"repeatMailInterval", -1, kSettingOutOfRange},
      {"repeatMailInterval", 0, kSettingOk},
      {"startupOptions", 3, kSettingOk},
      {"startupOptions", 4, kSettingOutOfRange},
      {"highPriorityMail", 2, kSettingOutOfRange},
      {"sendMail", 1, kSettingOk},
      {"logOptions", 0xFFFF, kSettingOk},  // the bits it does not use are kept
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckSettingNumber(c.name, c.value, &error), c.expected) << c.name << "=" << c.value;
    if (c.expected != kSettingOk) {
      EXPECT_NE(error.find(std::string(c.name) + " must be "), std::string::npos) << error;
    }
  }
  std::string error;
  CheckSettingNumber("lostRatePercent", 0, &error);
  EXPECT_EQ(error, "lostRatePercent must be 1 to 100, not 0");
}

TEST(SettingRules, TextsAreOneLineExceptTheMultiLineEdits) {
  struct {
    const char* name;
    std::string value;
    int expected;
  } cases[] = {
      {"senderName", "Ops\r\nBcc: everyone@example.org", kSettingControlCharacter},
      {"downMailSubject", "down\n", kSettingControlCharacter},
      {"smtpServer", "smtp.example.org\t", kSettingControlCharacter},
      {"logFileName", "/var/log/hw\x1b.log", kSettingControlCharacter},
      {"senderName", "Büro \\ Leitstand", kSettingOk},  // UTF-8 and backslashes are text
      {"downMailBody", "line 1\r\nline 2\ttabbed", kSettingOk},
      {"downMailBody", "\x1b[2J", kSettingControlCharacter},
      {"programParameters", "HOST=<HOST>\r\n\"EVENT=<EVENT>\"", kSettingOk},
      {"password", "any\r\nthing", kSettingOk},  // sent encoded, never shown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSettingText(c.name, c.value), c.expected) << c.name << "=" << EscapeControls(c.value);
  }
  std::string error;
  CheckSettingText("senderName", "a\nb", &error);
  EXPECT_EQ(error, "senderName must be one line without control characters (it holds \\n)");
}

TEST(SettingRules, TheWholeRecordNamesTheFirstFieldRefused) {
  Settings s;
  std::string field, error;
  EXPECT_EQ(CheckSettings(s, &field, &error), kSettingOk);
  s.mailAddressCount = 2;
  s.mailAddresses[1] = "ops@example.org>\r\nRCPT TO:<all@example.org";
  EXPECT_EQ(CheckSettings(s, &field, &error), kSettingControlCharacter);
  EXPECT_EQ(field, "mailAddresses");
  s.lostRatePercent = 0;
  EXPECT_EQ(CheckSettings(s, &field, &error), kSettingOutOfRange);
  EXPECT_EQ(field, "lostRatePercent");
  // Rows beyond the table's count are never read, whatever they hold.
  s.lostRatePercent = 5;
  s.mailAddressCount = 1;
  EXPECT_EQ(CheckSettings(s, &field, &error), kSettingOk);
}

// An entry of the host dialog with these texts; an address entry unless hostName is given.
HostEntry Entry(std::string name, std::string description, std::string hostName = {}) {
  HostEntry e;
  e.name = std::move(name);
  e.description = std::move(description);
  e.byHostName = !hostName.empty();
  e.hostName = std::move(hostName);
  if (!e.byHostName) e.ipAddress = 0x0100000A;
  return e;
}

class HostTextRules : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyGroups();
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  }
  void TearDown() override { DestroyGroups(); }
};

TEST_F(HostTextRules, TheHostDialogsRefuseTextsThatAreNotOneLine) {
  struct {
    const char* what;
    HostEntry entry;
    int expected;
  } cases[] = {
      {"name with a line break", Entry("Router\r\nEVENT: forged    10.0.0.9    point is up", ""), kEntryBadName},
      {"name with an escape", Entry("\x1b[31mred", ""), kEntryBadName},
      {"description with an escape", Entry("", "first\r\n\x1b[2Jsecond"), kEntryBadDescription},
      {"host name with a line break", Entry("", "", "example.org\nevil"), kEntryBadHostName},
      {"name with a C1 control", Entry("a\u0085b", ""), kEntryBadName},
      {"name with a line separator", Entry("a\u2028b", ""), kEntryBadName},
      {"name with a paragraph separator", Entry("a\u2029b", ""), kEntryBadName},
      {"name with a right-to-left override", Entry("gnp.\u202Eexe", ""), kEntryBadName},
      {"name with an embedding", Entry("\u202Bab", ""), kEntryBadName},
      {"name with an isolate", Entry("a\u2068b\u2069", ""), kEntryBadName},
      {"name with an overlong line feed",
       Entry("a\xC0\x8A"
             "b",
             ""),
       kEntryBadName},
      {"name in Latin-1", Entry("caf\xE9", ""), kEntryBadName},
      {"name cut in a character", Entry("caf\xC3", ""), kEntryBadName},
      {"host name with an override", Entry("", "", "example.org\u202E"), kEntryBadHostName},
      {"host name with an overlong byte", Entry("", "", "exa\xC0\x8Ample.org"), kEntryBadHostName},
      // The resolver's older address forms would reach another host than the one
      // written: only four decimal numbers are an address.
      {"three numbers", Entry("", "", "1.2.3"), kEntryBadAddress},
      {"one hexadecimal number", Entry("", "", "0x7f000001"), kEntryBadAddress},
      {"one decimal number", Entry("", "", "2130706433"), kEntryBadAddress},
      {"an octal part", Entry("", "", "0177.0.0.1"), kEntryBadAddress},
      {"a trailing blank", Entry("", "", "192.0.2.1 "), kEntryBadAddress},
      {"two numbers", Entry("", "", "127.1"), kEntryBadAddress},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ApplyHostEntry(
                  0, c.entry, [](const std::string&) { return 0x0100000Au; }, nullptr),
              c.expected);
    EXPECT_EQ(hostGroups[0]->count.load(), 0u);
    int created = -1;
    if (!c.entry.byHostName) {
      EXPECT_EQ(AddHostRange(0, 0x0100000A, 0x0300000A, c.entry, &created), c.expected);
      EXPECT_EQ(created, 0);
    }
    EXPECT_STRNE(HostEntryMessage(c.expected), "unknown error");
  }
  // The description is a multi-line edit: its line breaks and tabs are text. An edit
  // is refused the same way as an addition and leaves the host as it was.
  HostEntry good = Entry("Büro \\ Router \u2192 \u05D0", "first\r\nsecond\tthird");
  HostRecord* host = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, good, {}, nullptr, &host), kEntryOk);
  HostEntry bad = good;
  bad.name = "two\nlines";
  EXPECT_EQ(ApplyHostEntry(0, bad, {}, host), kEntryBadName);
  EXPECT_EQ(host->name, "Büro \\ Router \u2192 \u05D0");
}

TEST(LineText, ControlCharactersAreWrittenEscaped) {
  struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"Büro \\n", "Büro \\n"},                              // a backslash and n as typed stay as they are
      {"€ and \xF0\x9F\x98\x80", "€ and \xF0\x9F\x98\x80"},  // UTF-8 of every length
      {"a\u200Fb", "a\u200Fb"},                              // a right-to-left mark changes no order of what follows
      {"nel\u0085x", "nel\\u0085x"},                         // a C1 control
      {"csi\u009B2J", "csi\\u009B2J"},
      {"line\u2028sep\u2029", "line\\u2028sep\\u2029"},
      {"txt.exe\u202Egnp", "txt.exe\\u202Egnp"},  // a right-to-left override
      {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
      {"\u2066x\u2067\u2068\u2069", "\\u2066x\\u2067\\u2068\\u2069"},
      {"over\xC0\x8Along", "over\\xC0\\x8Along"},             // an overlong line feed
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},                    // an overlong slash
      {"cut \xE2\x80", "cut \\xE2\\x80"},                     // a sequence cut short
      {"stray\x80", "stray\\x80"},                            // a continuation alone
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                    // a surrogate
      {"\xF4\x90\x80\x80\xFF", "\\xF4\\x90\\x80\\x80\\xFF"},  // above U+10FFFF, FF
      {"Latin-1 caf\xE9", "Latin-1 caf\\xE9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped);
    EXPECT_EQ(HasControlCharacter(c.text), c.text != c.escaped);
  }
  EXPECT_FALSE(HasControlCharacter("a\r\nb\tc", true));
  EXPECT_TRUE(HasControlCharacter("a\r\n\x1b", true));
}

}  // namespace
}  // namespace hw
