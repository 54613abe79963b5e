// A loaded configuration (Import, Import & Append, the store) follows the entry rules
// without being refused for them: a number out of its range gets the nearest value, a
// text that is not one line is kept, each with a warning line naming the setting or
// the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"

namespace hw {
namespace {

// The tests here put a bad value straight into the current settings or a host record, turn it into
// bytes with Image, and load those bytes again in different ways. The settings, the image buffer
// and the host table are globals, so a test resets what one load left behind before it checks the
// next.
class LoadedRules : public test::ConfigTest {
 protected:
  // The image of the current configuration, as a file from elsewhere may hold it.
  static std::vector<uint8_t> Image() {
    // The image is written into the global configImage buffer and then copied out, so a later load
    // or a second call cannot change bytes a test still holds. A result of zero or less fails the
    // expectation; the max below then gives an empty vector instead of an end before the
    // beginning.
    int64_t n = WriteConfigImage(configImage.data(), configImage.size());
    EXPECT_GT(n, 0);
    return std::vector<uint8_t>(configImage.begin(), configImage.begin() + std::max<int64_t>(n, 0));
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// One number outside its range. The two function pointers reach the same field, and get widens it
// to int64_t so that one comparison with ruled serves fields of different types. The warning is
// the whole expected line.
struct NumberCase {
  const char* name;
  void (*set)(Settings&);
  int64_t (*get)(const Settings&);
  int64_t ruled;
  const char* warning;
};

// A value below the range ends at the lower bound and one above it at the upper: for 1 to 100, 0
// becomes 1 and 250 becomes 100. Where 0 is itself allowed, as for soundDuration, -1 becomes 0.
const NumberCase kNumbers[] = {
    {"lostRatePercent 0", [](Settings& s) { s.lostRatePercent = 0; },
     [](const Settings& s) -> int64_t { return s.lostRatePercent; }, 1,
     "setting lostRatePercent: 0 is out of range (1 to 100); 1 is used"},
    {"lostRatePercent 250", [](Settings& s) { s.lostRatePercent = 250; },
     [](const Settings& s) -> int64_t { return s.lostRatePercent; }, 100,
     "setting lostRatePercent: 250 is out of range (1 to 100); 100 is used"},
    {"continuousLostCount -3", [](Settings& s) { s.continuousLostCount = -3; },
     [](const Settings& s) -> int64_t { return s.continuousLostCount; }, 1,
     "setting continuousLostCount: -3 is out of range (1 to 2147483647); 1 is used"},
    {"smtpPort 0", [](Settings& s) { s.smtpPort = 0; }, [](const Settings& s) -> int64_t { return s.smtpPort; }, 1,
     "setting smtpPort: 0 is out of range (1 to 65535); 1 is used"},
    {"soundDuration -1", [](Settings& s) { s.soundDuration = -1; },
     [](const Settings& s) -> int64_t { return s.soundDuration; }, 0,
     "setting soundDuration: -1 is out of range (0 to 2147483647); 0 is used"},
    {"repeatMailInterval -5", [](Settings& s) { s.repeatMailInterval = -5; },
     [](const Settings& s) -> int64_t { return s.repeatMailInterval; }, 0,
     "setting repeatMailInterval: -5 is out of range (0 to 2147483647); 0 is used"},
};

TEST_F(LoadedRules, ImportAndTheStoreGiveNumbersTheirNearestValueAndSaySo) {
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(c.name);
    // Default settings for each round keep the previous case's bad number out of this image, which
    // would otherwise add a second warning.
    currentSettings = std::make_unique<Settings>();
    c.set(*currentSettings);
    const std::vector<uint8_t> image = Image();

    // Import.
    currentSettings = std::make_unique<Settings>();
    std::vector<std::string> warnings;
    // The current settings are both settings arguments here, so the file's values land in them.
    // The append call further down passes a separate object first.
    ASSERT_EQ(ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                               &warnings),
              kConfigOk);
    EXPECT_EQ(c.get(*currentSettings), c.ruled);
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});

    // The store: the start-up load.
    std::copy(image.begin(), image.end(), configImage.begin());
    // LoadStartupImage is handed no bytes: it works on configImage and configImageLength, so both
    // must be set before the call.
    configImageLength = static_cast<uint32_t>(image.size());
    currentSettings = std::make_unique<Settings>();
    warnings.clear();
    ASSERT_EQ(LoadStartupImage({}, &warnings), kConfigOk);
    EXPECT_EQ(c.get(*currentSettings), c.ruled);
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});

    // Import & Append drops the file's settings: nothing of them is said.
    currentSettings = std::make_unique<Settings>();
    Settings dropped;
    warnings.clear();
    ASSERT_EQ(ParseConfigImage(image.data(), image.size(), dropped, *currentSettings, false, ExtensionUse::kHostFields,
                               &warnings),
              kConfigOk);
    EXPECT_TRUE(warnings.empty());
    // A default-built Settings gives the expected value, which shows that neither the file's
    // number nor its corrected form reached the current settings.
    EXPECT_EQ(c.get(*currentSettings), c.get(Settings()));
  }
}

TEST_F(LoadedRules, TextsThatAreNotOneLineAreKeptAndNamed) {
  currentSettings->senderName = "Ops\r\nBcc: all@example.org";
  currentSettings->downMailBody = "line 1\r\nline 2";  // a multi-line edit: no warning
  currentSettings->mailAddressCount = 2;
  currentSettings->mailAddresses[0] = "ops@example.org";
  // This is index 1 of the table, but the warning counts from one and says "recipient 2". The
  // first address is plain and gets no line.
  currentSettings->mailAddresses[1] = "a@example.org\r\nRCPT TO:<b@example.org>";
  const std::vector<uint8_t> image = Image();
  // The doubled backslashes stand for the visible characters \r\n, not for a line break, so the
  // warning itself stays on one line.
  const std::string senderLine =
      "setting senderName holds control characters; it is kept and shown escaped: Ops\\r\\nBcc: all@example.org";
  const std::string recipientLine =
      "recipient 2 holds control characters; it is kept and shown escaped: a@example.org\\r\\nRCPT "
      "TO:<b@example.org>";

  currentSettings = std::make_unique<Settings>();
  std::vector<std::string> warnings;
  ASSERT_EQ(ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                             &warnings),
            kConfigOk);
  // The whole list is compared, so the order counts, the setting before the recipient, and a line
  // about downMailBody would fail the test.
  EXPECT_EQ(warnings, (std::vector<std::string>{senderLine, recipientLine}));
  EXPECT_EQ(currentSettings->senderName, "Ops\r\nBcc: all@example.org");
  EXPECT_EQ(Image(), image);  // kept byte for byte

  // Import & Append takes the recipients, and says so of them alone.
  currentSettings = std::make_unique<Settings>();
  // The file's senderName goes into this object and is thrown away, so its warning must be missing
  // below although the same bytes gave one on import.
  Settings dropped;
  warnings.clear();
  ASSERT_EQ(ParseConfigImage(image.data(), image.size(), dropped, *currentSettings, false, ExtensionUse::kHostFields,
                             &warnings),
            kConfigOk);
  EXPECT_EQ(warnings, std::vector<std::string>{recipientLine});
}

TEST_F(LoadedRules, HostsOutOfTheRulesAreNamed) {
  struct Case {
    const char* name;
    uint32_t packetSize;
    std::string hostName;  // shown by name
    std::string description;
    uint32_t ruledSize;
    std::vector<std::string> warnings;
  };
  // An empty name leaves the quoted part out of the warning. In the forged case the size 12 lies
  // on the bound and gives no line, while the name and the description give one each, both showing
  // the name escaped. The last case has a line break in its description, which is allowed there.
  const Case cases[] = {
      {"small packet",
       3,
       "r1",
       "",
       12,
       {"host \"r1\" (10.0.0.1): packet size 3 is out of range (12 to 65500); 12 is used"}},
      {"large packet",
       70000,
       "",
       "",
       65500,
       {"host (10.0.0.1): packet size 70000 is out of range (12 to 65500); 65500 is used"}},
      {"forged line",
       12,
       "Router\r\nEVENT: forged",
       "a\x1b[2J",
       12,
       {"host \"Router\\r\\nEVENT: forged\" (10.0.0.1): its name holds characters that cannot stand on a line; it is "
        "kept and shown escaped",
        "host \"Router\\r\\nEVENT: forged\" (10.0.0.1): its description holds characters that cannot stand on a "
        "line; it is kept and shown escaped"}},
      {"within the rules", 64, "ok", "two\r\nlines", 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearHosts(0);
    currentSettings = std::make_unique<Settings>();
    // The address is in network byte order: on a little-endian machine 0x0100000A lies in memory
    // as 0A 00 00 01, which is 10.0.0.1. The fields below are set on the record itself, since the
    // dialog path would correct or refuse them before they reached the image.
    HostRecord* h = AddNamedHost(c.hostName, 0x0100000A);
    h->packetSize = c.packetSize;
    h->description = c.description;
    const std::vector<uint8_t> image = Image();
    for (bool append : {false, true}) {
      SCOPED_TRACE(append ? "append" : "import");
      // Without this the append round would start with the host the import round loaded, and the
      // count of one row would say nothing about this load.
      ClearHosts(0);
      Settings dropped;
      std::vector<std::string> warnings;
      // Both branches are Settings lvalues, so the conditional passes a reference to the chosen
      // object and not a copy.
      ASSERT_EQ(ParseConfigImage(image.data(), image.size(), append ? dropped : *currentSettings, *currentSettings,
                                 true, append ? ExtensionUse::kHostFields : ExtensionUse::kAll, &warnings),
                kConfigOk);
      // This has to stop the test on failure, because the lines after it dereference host 0.
      ASSERT_EQ(RowCount, 1u);
      EXPECT_EQ(Host(0)->packetSize, c.ruledSize);
      EXPECT_EQ(Host(0)->name, c.hostName);
      EXPECT_EQ(warnings, c.warnings);
    }
  }
}

TEST_F(LoadedRules, TheImportCommandPassesTheWarningsOn) {
  currentSettings->lostRatePercent = 0;
  const std::string path = dir + "/zero.cfg";
  WriteFile(path, Image());
  // The bad number now exists only in the file, so the 1 checked at the end must come from the
  // import.
  currentSettings = std::make_unique<Settings>();
  ImageStore store(storePath, machineId);
  std::vector<std::string> warnings;
  ASSERT_EQ(ImportConfigFile(path, store, nullptr, nullptr, &warnings), kConfigOk);
  // Only the presence of this line is asked for; other warnings of the command may stand beside
  // it.
  EXPECT_TRUE(Has(warnings, "setting lostRatePercent: 0 is out of range (1 to 100); 1 is used"));
  EXPECT_EQ(currentSettings->lostRatePercent, 1);
}

}  // namespace
}  // namespace hw
