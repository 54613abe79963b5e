// The extension after the fixed "KALVENV26" data: nothing of it while its settings
// have their defaults, its bytes as the format says when they do, carried by the
// store, Export and Import; a cut-off or damaged one ignored with a warning, never a
// reason to refuse the file; a reader of the fixed layout alone still reads the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "ImageFixture.h"
#include "config/ConfigExtension.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "platform/PasswordVerifier.h"

namespace hw {
namespace {

using test::Fixture;

// A "KALVENV26" image as the fixed layout has always been, put together field by
// field: settings away from their defaults, recipients, two hosts.
std::vector<uint8_t> FixedImage() {
  Fixture f;
  f.str("KALVENV26");
  test::NotifySettings(f, {}, "pw");
  test::V21Settings(f);
  test::RecipientTable(f, {{"a@x", 10}, {"b@x", 20}});
  f.u16(0xFFFF).u16(2);
  test::HostFull(f, {10, 0, 0, 1}, "n1", 1);
  test::HostFull(f, {10, 0, 0, 2}, "n2", 2);
  return f.bytes;
}

// The extension as the format table gives it; length: the named values' byte count
// as written into the length field.
std::vector<uint8_t> Extension(const std::vector<std::pair<std::string, std::string>>& values,
                               int64_t lengthAdjust = 0) {
  Fixture named;
  for (const auto& [name, value] : values) named.str(name).str(value);
  Fixture f;
  f.str("KALVENEXT").u32(static_cast<uint32_t>(static_cast<int64_t>(named.bytes.size()) + lengthAdjust));
  f.bytes.insert(f.bytes.end(), named.bytes.begin(), named.bytes.end());
  return f.bytes;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ConfigExtension : public test::ConfigTest {
 protected:
  static std::vector<uint8_t> Write() {
    int64_t n = WriteConfigImage(configImage.data(), configImage.size());
    EXPECT_GT(n, 0);
    return std::vector<uint8_t>(configImage.begin(), configImage.begin() + std::max<int64_t>(n, 0));
  }
  static ConfigResult Import(const std::vector<uint8_t>& image, ExtensionUse use = ExtensionUse::kAll) {
    return ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, use);
  }
};

TEST_F(ConfigExtension, DefaultsWriteTheFixedLayoutByteForByteAndOthersAddTheExtension) {
  const std::vector<uint8_t> fixed = FixedImage();
  ASSERT_EQ(Import(fixed), kConfigOk);
  EXPECT_EQ(Write(), fixed);

  currentSettings->smtpSecurity = kSmtpSecurityStartTls;
  currentSettings->smtpCaFile = "/etc/hostwarden/ca.pem";
  EXPECT_EQ(Write(),
            Joined(fixed, Extension({{"smtpSecurity", "starttls"}, {"smtpCaFile", "/etc/hostwarden/ca.pem"}})));
  // Either setting alone away from its default brings the extension.
  currentSettings->smtpSecurity = kSmtpSecurityNone;
  EXPECT_EQ(Write(), Joined(fixed, Extension({{"smtpSecurity", "none"}, {"smtpCaFile", "/etc/hostwarden/ca.pem"}})));
  currentSettings->smtpCaFile.clear();
  EXPECT_EQ(Write(), fixed);
}

TEST_F(ConfigExtension, TheSettingsForSeveralMachinesAreNamedOnlyAwayFromTheirDefaults) {
  const std::vector<uint8_t> fixed = FixedImage();
  ASSERT_EQ(Import(fixed), kConfigOk);
  const auto base = std::vector<std::pair<std::string, std::string>>{{"smtpSecurity", "none"}, {"smtpCaFile", ""}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return Joined(fixed, Extension(all));
  };
  currentSettings->metricsListen = "127.0.0.1:9374";
  EXPECT_EQ(Write(), with({{"metricsListen", "127.0.0.1:9374"}}));
  currentSettings->hostShareIndex = 2;
  currentSettings->hostShareCount = 3;
  currentSettings->alertmanagerUrl = "http://am1:9093,http://am2:9093";
  const auto all = Write();
  EXPECT_EQ(all, with({{"metricsListen", "127.0.0.1:9374"},
                       {"hostShare", "2/3"},
                       {"alertmanagerUrl", "http://am1:9093,http://am2:9093"}}));
  // Read back whole, and back at their defaults the file is the fixed layout again.
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(all), kConfigOk);
  EXPECT_EQ(currentSettings->metricsListen, "127.0.0.1:9374");
  EXPECT_EQ(currentSettings->hostShareIndex, 2);
  EXPECT_EQ(currentSettings->hostShareCount, 3);
  EXPECT_EQ(currentSettings->alertmanagerUrl, "http://am1:9093,http://am2:9093");
  currentSettings->metricsListen.clear();
  currentSettings->hostShareIndex = currentSettings->hostShareCount = 1;
  currentSettings->alertmanagerUrl.clear();
  EXPECT_EQ(Write(), fixed);
  // A share that is no K/N is a damaged extension, never a guess.
  Settings s;
  const auto bad = Extension({{"hostShare", "4/3"}});
  EXPECT_EQ(ReadConfigExtension(bad.data(), bad.size(), s), ExtensionRead::kDamaged);
}

TEST_F(ConfigExtension, TheListenersAccessTravelsOnlyWhenSetAndThePasswordOnlyHashed) {
  const std::vector<uint8_t> fixed = FixedImage();
  ASSERT_EQ(Import(fixed), kConfigOk);
  const std::string verifier = MakePasswordVerifier("the password", kPasswordMinIterations);
  currentSettings->webPassword = verifier;
  currentSettings->webCertFile = "/etc/hostwarden/web.pem";
  currentSettings->webKeyFile = "/etc/hostwarden/web.key";
  const auto all = Write();
  EXPECT_EQ(all, Joined(fixed, Extension({{"smtpSecurity", "none"},
                                          {"smtpCaFile", ""},
                                          {"webPassword", verifier},
                                          {"webCertFile", "/etc/hostwarden/web.pem"},
                                          {"webKeyFile", "/etc/hostwarden/web.key"}})));
  EXPECT_EQ(std::search(all.begin(), all.end(), std::begin("the password"), std::end("the password") - 1), all.end());
  // Read back on another machine, the stored form still checks the password.
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(all), kConfigOk);
  EXPECT_TRUE(CheckPasswordVerifier(currentSettings->webPassword, "the password"));
  EXPECT_EQ(currentSettings->webCertFile, "/etc/hostwarden/web.pem");
  EXPECT_EQ(currentSettings->webKeyFile, "/etc/hostwarden/web.key");
  // Each alone brings the extension; all empty again, the file is the fixed layout.
  currentSettings->webCertFile.clear();
  currentSettings->webKeyFile.clear();
  EXPECT_EQ(Write(),
            Joined(fixed, Extension({{"smtpSecurity", "none"}, {"smtpCaFile", ""}, {"webPassword", verifier}})));
  currentSettings->webPassword.clear();
  EXPECT_EQ(Write(), fixed);
  // A name twice is a damaged extension.
  Settings s;
  const auto twice = Extension({{"webPassword", verifier}, {"webPassword", verifier}});
  EXPECT_EQ(ReadConfigExtension(twice.data(), twice.size(), s), ExtensionRead::kDamaged);
}

TEST_F(ConfigExtension, ReadsWhatItNamesAndGivesTheRestTheirDefaults) {
  const std::vector<uint8_t> fixed = FixedImage();
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // after the last host
    uint8_t security;
    std::string caFile;
  };
  const Case cases[] = {
      // Without an extension the file says nothing of them: the current values stay.
      {"no extension", {}, kSmtpSecurityStartTls, "/old.pem"},
      {"both", Extension({{"smtpCaFile", "/ca.pem"}, {"smtpSecurity", "tls"}}), kSmtpSecurityTls, "/ca.pem"},
      {"one of them", Extension({{"smtpSecurity", "starttls"}}), kSmtpSecurityStartTls, ""},
      // A later version's setting is skipped, and bytes after the extension ignored.
      {"a later setting",
       Joined(Extension({{"smtpRetries", "3"}, {"smtpSecurity", "tls"}}), std::vector<uint8_t>{1, 2, 3}),
       kSmtpSecurityTls, ""},
      // Stray bytes that do not begin like the extension are ignored, as they always were.
      {"stray bytes", {0x00, 0x42}, kSmtpSecurityStartTls, "/old.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currentSettings = std::make_unique<Settings>();
    currentSettings->smtpSecurity = kSmtpSecurityStartTls;  // replaced where the image says
    currentSettings->smtpCaFile = "/old.pem";
    ASSERT_EQ(Import(Joined(fixed, c.tail)), kConfigOk);
    EXPECT_EQ(currentSettings->smtpSecurity, c.security);
    EXPECT_EQ(currentSettings->smtpCaFile, c.caFile);
    EXPECT_EQ(currentSettings->smtpServer, "mail.example");
    EXPECT_EQ(RowCount, 2u);
  }
}

// The alert-storm settings: each is named only while it differs from its default, so a
// configuration that uses none of them keeps its bytes; read back as written; a value
// out of its range or a name twice makes the extension unreadable.
TEST_F(ConfigExtension, TheStormSettingsAreNamedOnlyAwayFromTheirDefaults) {
  const std::vector<uint8_t> fixed = FixedImage();
  ASSERT_EQ(Import(fixed), kConfigOk);
  EXPECT_EQ(Write(), fixed);
  const std::vector<std::pair<std::string, std::string>> plain = {{"smtpSecurity", "none"}, {"smtpCaFile", ""}};
  const auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto v = plain;
    v.insert(v.end(), more.begin(), more.end());
    return Joined(fixed, Extension(v));
  };
  struct Case {
    const char* what;
    void (*change)(Settings&);
    std::vector<std::pair<std::string, std::string>> named;
  } cases[] = {
      {"the digest on", [](Settings& s) { s.mailDigest = 1; }, {{"mailDigest", "1"}}},
      {"the wait", [](Settings& s) { s.digestWaitSeconds = 600; }, {{"digestWaitSeconds", "600"}}},
      {"the interval", [](Settings& s) { s.digestIntervalSeconds = 10; }, {{"digestIntervalSeconds", "10"}}},
      {"notifications off", [](Settings& s) { s.desktopNotifications = 0; }, {{"desktopNotifications", "0"}}},
      {"four probe senders", [](Settings& s) { s.probeThreads = 4; }, {{"probeThreads", "4"}}},
      {"all four",
       [](Settings& s) {
         s.mailDigest = 1;
         s.digestWaitSeconds = 30;
         s.digestIntervalSeconds = 300;
         s.desktopNotifications = 0;
       },
       {{"mailDigest", "1"},
        {"digestWaitSeconds", "30"},
        {"digestIntervalSeconds", "300"},
        {"desktopNotifications", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    currentSettings = std::make_unique<Settings>();
    ASSERT_EQ(Import(fixed), kConfigOk);
    c.change(*currentSettings);
    const Settings written = *currentSettings;
    const std::vector<uint8_t> image = Write();
    EXPECT_EQ(image, with(c.named));
    currentSettings = std::make_unique<Settings>();
    ASSERT_EQ(Import(image), kConfigOk);
    EXPECT_EQ(currentSettings->mailDigest, written.mailDigest);
    EXPECT_EQ(currentSettings->digestWaitSeconds, written.digestWaitSeconds);
    EXPECT_EQ(currentSettings->digestIntervalSeconds, written.digestIntervalSeconds);
    EXPECT_EQ(currentSettings->desktopNotifications, written.desktopNotifications);
    EXPECT_EQ(currentSettings->probeThreads, written.probeThreads);
  }
  for (const auto& bad :
       std::vector<std::vector<std::pair<std::string, std::string>>>{{{"digestWaitSeconds", "0"}},
                                                                     {{"digestIntervalSeconds", "3601"}},
                                                                     {{"mailDigest", "2"}},
                                                                     {{"desktopNotifications", "x"}},
                                                                     {{"probeThreads", "65"}},
                                                                     {{"mailDigest", "1"}, {"mailDigest", "1"}}}) {
    SCOPED_TRACE(bad[0].first + "=" + bad[0].second);
    currentSettings = std::make_unique<Settings>();
    currentSettings->mailDigest = 1;
    const uint8_t* data = nullptr;
    std::vector<uint8_t> ext = Extension(bad);
    data = ext.data();
    EXPECT_EQ(ReadConfigExtension(data, ext.size(), *currentSettings), ExtensionRead::kDamaged);
    EXPECT_EQ(currentSettings->mailDigest, 1);  // unchanged
  }
}

TEST_F(ConfigExtension, TrailingBytesNeverRefuseTheFileAndAnUnreadableExtensionIsToldOf) {
  const std::vector<uint8_t> fixed = FixedImage();
  const std::vector<uint8_t> whole = Extension({{"smtpSecurity", "tls"}, {"smtpCaFile", "/ca.pem"}});
  struct Case {
    std::string name;
    std::vector<uint8_t> tail;  // after the last host
    bool warned;                // begins like the extension but is not a whole one
  };
  std::vector<Case> cases = {
      {"a single 0x09", {0x09}, true},
      {"the tag's length and a K", {0x09, 'K'}, true},
      {"length past the end", Extension({{"smtpSecurity", "tls"}}, 1), true},
      {"a value past the length", Extension({{"smtpSecurity", "tls"}}, -1), true},
      {"a name twice", Extension({{"smtpSecurity", "tls"}, {"smtpSecurity", "none"}}), true},
      // An unknown mode is never taken as a mode.
      {"unknown security mode", Extension({{"smtpSecurity", "TLS"}}), true},
      {"name without a value", Joined(Extension({}, 2), std::vector<uint8_t>{1, 'x'}), true},
      {"0x09 then other text", {0x09, 'K', 'A', 'L', 'V', 'E', 'X'}, false},
      {"stray bytes", {0x00, 0x42}, false},
      {"a blank", {' '}, false},
  };
  for (size_t cut = 1; cut < whole.size(); ++cut)
    cases.push_back({"cut after " + std::to_string(cut) + " bytes",
                     std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currentSettings = std::make_unique<Settings>();
    currentSettings->smtpSecurity = kSmtpSecurityStartTls;
    ClearHosts(0);
    std::vector<std::string> warnings;
    const std::vector<uint8_t> image = Joined(fixed, c.tail);
    ASSERT_EQ(ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                               &warnings),
              kConfigOk);
    EXPECT_EQ(currentSettings->smtpServer, "mail.example");
    EXPECT_EQ(RowCount, 2u);
    EXPECT_EQ(Host(1)->name, "n2");
    if (c.warned) {
      EXPECT_EQ(warnings, std::vector<std::string>{kExtensionUnreadable});
      // What the warning says: the extension's settings have their defaults.
      EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityNone);
      EXPECT_EQ(currentSettings->smtpCaFile, "");
    } else {
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::string(kExtensionUnreadable)), 0);
    }
  }

  // The file command takes it as well, stores it and passes the warning on.
  const std::string path = dir + "/damaged.cfg";
  WriteFile(path, Joined(fixed, cases.front().tail));
  ImageStore store(storePath, machineId);
  std::vector<std::string> warnings;
  EXPECT_EQ(ImportConfigFile(path, store, nullptr, nullptr, &warnings), kConfigOk);
  EXPECT_EQ(warnings, std::vector<std::string>{kExtensionUnreadable});
  EXPECT_EQ(RowCount, 2u);
  std::vector<uint8_t> stored(kConfigImageSize);
  EXPECT_EQ(store.LoadImageFromRegistry(stored.data(), static_cast<uint32_t>(stored.size())),
            static_cast<int64_t>(fixed.size()));
}

TEST_F(ConfigExtension, FixedLayoutReaderReadsAFileWithAnExtension) {
  const std::vector<uint8_t> fixed = FixedImage();
  const std::vector<uint8_t> image = Joined(fixed, Extension({{"smtpSecurity", "tls"}, {"smtpCaFile", "/ca.pem"}}));
  ASSERT_EQ(Import(fixed), kConfigOk);
  const std::vector<uint8_t> fixedOnly = Snapshot();

  currentSettings = std::make_unique<Settings>();
  ClearHosts(0);
  ASSERT_EQ(Import(image, ExtensionUse::kNone), kConfigOk);
  EXPECT_EQ(Snapshot(), fixedOnly);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityNone);
  // Also a damaged extension: such a reader never looks at it.
  std::vector<uint8_t> cut(image.begin(), image.end() - 3);
  EXPECT_EQ(Import(cut, ExtensionUse::kNone), kConfigOk);
}

TEST_F(ConfigExtension, StoreExportAndImportCarryIt) {
  AddNamedHost("h", 0x0100000A);
  currentSettings->password = "pw with the store's protection";
  currentSettings->smtpSecurity = kSmtpSecurityTls;
  currentSettings->smtpCaFile = dir + "/ca.pem";
  const std::vector<uint8_t> image = Write();

  // Store: the password is replaced by its protected form in front of the extension.
  ImageStore store(storePath, machineId);
  ASSERT_EQ(store.SaveImageToRegistry(image.data(), static_cast<uint32_t>(image.size())), 1) << store.error();
  std::vector<uint8_t> loaded(kConfigImageSize);
  const int64_t n = store.LoadImageFromRegistry(loaded.data(), static_cast<uint32_t>(loaded.size()));
  ASSERT_EQ(n, static_cast<int64_t>(image.size())) << store.error();
  loaded.resize(static_cast<size_t>(n));
  EXPECT_EQ(loaded, image);

  // Export, New Template, Import.
  const std::string path = dir + "/tls.cfg";
  ASSERT_EQ(ExportConfigFile(path, store), kConfigOk);
  ASSERT_EQ(NewTemplate(store, nullptr), kConfigOk);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityNone);
  ASSERT_EQ(ImportConfigFile(path, store, nullptr), kConfigOk);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityTls);
  EXPECT_EQ(currentSettings->smtpCaFile, dir + "/ca.pem");
  EXPECT_EQ(Write(), image);

  // Import & Append takes the file's recipients and hosts, never its other settings.
  const std::string plainPath = dir + "/plain.cfg";
  WriteFile(plainPath, FixedImage());
  ASSERT_EQ(AppendConfigFile(plainPath, store, nullptr), kConfigOk);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityTls);
  EXPECT_EQ(currentSettings->smtpCaFile, dir + "/ca.pem");
  // Import of a file without the extension: it says nothing of the protection, which
  // stays, and the import names what it kept.
  std::vector<std::string> warnings;
  ASSERT_EQ(ImportConfigFile(plainPath, store, nullptr, nullptr, &warnings), kConfigOk);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityTls);
  EXPECT_EQ(currentSettings->smtpCaFile, dir + "/ca.pem");
  EXPECT_EQ(warnings, std::vector<std::string>{"the file does not carry these settings; they keep their current "
                                               "values: smtpSecurity=tls, smtpCaFile=" +
                                               dir + "/ca.pem"});
}

TEST_F(ConfigExtension, AlertingSettingsAndHostFieldsTravelInIt) {
  const std::vector<uint8_t> fixed = FixedImage();
  ASSERT_EQ(Import(fixed), kConfigOk);
  const std::vector<uint8_t> fixedOnly = Snapshot();
  currentSettings->rttLimitMs = 100;
  currentSettings->flapDetection = 1;
  HostAtRow(1)->alerting.rttLimitMs = 250;
  HostAtRow(1)->alerting.parent = "10.0.0.1";
  const std::vector<uint8_t> image = Write();
  // Only what is not at its default, and only the host that uses the fields.
  EXPECT_EQ(image, Joined(fixed, Extension({{"smtpSecurity", "none"},
                                            {"smtpCaFile", ""},
                                            {"rttLimitMs", "100"},
                                            {"flapDetection", "1"},
                                            {"host.1.rttLimitMs", "250"},
                                            {"host.1.parent", "10.0.0.1"}})));

  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(image), kConfigOk);
  EXPECT_EQ(currentSettings->rttLimitMs, 100u);
  EXPECT_EQ(currentSettings->flapDetection, 1);
  EXPECT_EQ(currentSettings->flapHighPercent, 50);
  EXPECT_EQ(HostAtRow(0)->alerting.rttLimitMs, 0u);
  EXPECT_EQ(HostAtRow(1)->alerting.rttLimitMs, 250u);
  EXPECT_EQ(HostAtRow(1)->alerting.parent, "10.0.0.1");
  EXPECT_EQ(Write(), image);

  // A reader of the fixed layout reads the same hosts and settings as before.
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Import(image, ExtensionUse::kNone), kConfigOk);
  EXPECT_EQ(Snapshot(), fixedOnly);
  EXPECT_TRUE(HostAtRow(1)->alerting.parent.empty());

  // Nothing used: the fixed bytes again.
  ASSERT_EQ(Import(image), kConfigOk);
  currentSettings->rttLimitMs = 0;
  currentSettings->flapDetection = 0;
  HostAtRow(1)->alerting = HostAlerting();
  EXPECT_EQ(Write(), fixed);
}

TEST_F(ConfigExtension, HostFieldsOutOfTheirRulesAreRefusedOrDropped) {
  const std::vector<uint8_t> fixed = FixedImage();
  std::vector<std::string> warnings;
  // A parent that is not listed is dropped with a line; the rest is read.
  const auto image = Joined(fixed, Extension({{"host.0.parent", "10.9.9.9"}, {"host.0.rttLimitMs", "40"}}));
  ASSERT_EQ(ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                             &warnings),
            kConfigOk);
  EXPECT_TRUE(HostAtRow(0)->alerting.parent.empty());
  EXPECT_EQ(HostAtRow(0)->alerting.rttLimitMs, 40u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the parent 10.9.9.9 is not listed"), std::string::npos) << warnings[0];
  // A limit that is no number in its range, or a field twice, damages the extension.
  for (const auto& values : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"host.0.rttLimitMs", "fast"}},
           {{"host.0.rttLimitMs", "3600001"}},
           {{"flapHighPercent", "0"}},
           {{"host.1.parent", "10.0.0.1"}, {"host.1.parent", "10.0.0.1"}}}) {
    warnings.clear();
    const auto bad = Joined(fixed, Extension(values));
    ASSERT_EQ(ParseConfigImage(bad.data(), bad.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                               &warnings),
              kConfigOk);
    EXPECT_EQ(warnings, std::vector<std::string>{kExtensionUnreadable}) << values[0].first;
    EXPECT_EQ(HostAtRow(0)->alerting.rttLimitMs, 0u);
  }
}

// An older file (no extension, and for "KALVEN" no version-21 settings) with log-on
// set: the mail's protection must not fall to the plain session.
TEST_F(ConfigExtension, AnOlderFileKeepsTheProtectionAndNamesWhatItKept) {
  test::Fixture v1;
  v1.str("KALVEN");
  test::NotifySettings(v1, {"a@x"});  // useLogin on
  v1.u16(0xFFFF).u16(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::string kept;  // after "...values: "
  };
  const Case cases[] = {
      {"KALVENV26", FixedImage(), "smtpSecurity=starttls"},
      {"KALVEN", v1.bytes, "repeatMailInterval=9, senderName=Ops, smtpSecurity=starttls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currentSettings = std::make_unique<Settings>();
    currentSettings->smtpSecurity = kSmtpSecurityStartTls;
    currentSettings->repeatMailInterval = 9;
    currentSettings->senderName = "Ops";
    std::vector<std::string> warnings;
    ASSERT_EQ(ParseConfigImage(c.image.data(), c.image.size(), *currentSettings, *currentSettings, true,
                               ExtensionUse::kAll, &warnings),
              kConfigOk);
    EXPECT_EQ(currentSettings->useLogin, 1);
    EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityStartTls);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "the file does not carry these settings; they keep their current values: " + c.kept});
  }
  // Nothing to say when what it lacks has its defaults.
  currentSettings = std::make_unique<Settings>();
  std::vector<std::string> warnings;
  const std::vector<uint8_t> plain = FixedImage();
  ASSERT_EQ(ParseConfigImage(plain.data(), plain.size(), *currentSettings, *currentSettings, true, ExtensionUse::kAll,
                             &warnings),
            kConfigOk);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace hw
