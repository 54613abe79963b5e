// IPv6 hosts in the configuration image: the fixed layout shows a host given by IPv6
// address as a host by name whose name is the address text, and the extension says
// what it is; export and import keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigTestEnv.h"
#include "config/ConfigExtension.h"
#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "core/HostEntry.h"
#include "core/HostList.h"

namespace hw {
namespace {

// Write and Read carry the current hosts and settings to image bytes and back. The two Add helpers
// end with ReloadRows, so that Host(i) and RowCount take in the new host.
class Ipv6Storage : public test::ConfigTest {
 protected:
  static std::vector<uint8_t> Write() {
    int64_t n = WriteConfigImage(configImage.data(), configImage.size());
    EXPECT_GT(n, 0);
    // EXPECT_GT records a failure but goes on, so a negative result is raised to 0 here to keep
    // the range valid.
    return std::vector<uint8_t>(configImage.begin(), configImage.begin() + std::max<int64_t>(n, 0));
  }
  // The true makes the image's hosts replace those in the list, so tests can read back without
  // clearing it first.
  static ConfigResult Read(const std::vector<uint8_t>& image, ExtensionUse extension = ExtensionUse::kAll,
                           std::vector<std::string>* warnings = nullptr) {
    return ParseConfigImage(image.data(), image.size(), *currentSettings, *currentSettings, true, extension, warnings);
  }
  // Only the parsed address bytes go into the entry, so any address text seen later has been made
  // anew from them and is no echo of the argument.
  static HostRecord* AddIpv6Host(const char* text, const char* name) {
    HostEntry e;
    e.name = name;
    e.ipv6 = true;
    EXPECT_TRUE(ParseIpv6Address(text, e.ipv6Address));
    HostRecord* h = nullptr;
    EXPECT_EQ(ApplyHostEntry(0, e, {}, nullptr, &h), kEntryOk);
    ReloadRows();
    return h;
  }
  static HostRecord* AddNamed(const char* hostName, uint8_t preference) {
    HostRecord* h = AddHost(0);
    h->name = hostName;
    h->byHostName.store(1);
    h->SetHostName(hostName);
    h->addressPreference.store(preference);
    ReloadRows();
    return h;
  }
  // Searches the raw bytes, so a hit may lie in the fixed layout or in the extension.
  static bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }
};

TEST_F(Ipv6Storage, WithoutIpv6HostsNoExtensionIsWritten) {
  AddNamedHost("v4", 0x0100000A);
  ReloadRows();
  AddNamed("name.example", kPreferIpv4);  // the default preference needs no entry
  EXPECT_FALSE(Holds(Write(), "KALVENEXT"));
}

TEST_F(Ipv6Storage, AHostByIpv6AddressRoundTripsThroughTheExtension) {
  AddNamedHost("v4", 0x0100000A);
  ReloadRows();
  // The capitals and the spelled-out zero group are there on purpose: the image must hold the
  // short lower-case form.
  AddIpv6Host("2001:DB8:0::5", "six");
  AddNamed("dual.example", kIpv6Only);
  const std::vector<uint8_t> first = Write();
  EXPECT_TRUE(Holds(first, "2001:db8::5"));  // the fixed layout's host name
  // Entries go by host index from 0. Host 0 is plain IPv4 and has none, 1 is "six" and 2 is
  // "dual.example".
  EXPECT_TRUE(Holds(first, "1=address;2=IPv6 only"));

  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Read(first), kConfigOk);
  ASSERT_EQ(RowCount, 3u);
  EXPECT_FALSE(Host(0)->IsIpv6());
  HostRecord& six = *Host(1);
  EXPECT_EQ(six.name, "six");
  EXPECT_TRUE(six.IsIpv6());
  // The fixed layout alone would give 1 and the address text here; the extension's entry clears
  // the flag and empties the host name.
  EXPECT_EQ(six.byHostName.load(), 0);
  EXPECT_EQ(six.HostName(), "");
  EXPECT_EQ(HostAddressText(six), "2001:db8::5");
  EXPECT_EQ(Host(2)->addressPreference.load(), kIpv6Only);
  EXPECT_EQ(Host(2)->byHostName.load(), 1);
  EXPECT_EQ(Write(), first);
}

TEST_F(Ipv6Storage, AReaderOfTheFixedLayoutSeesAHostByNameWithTheAddressText) {
  AddIpv6Host("2001:db8::5", "six");
  const std::vector<uint8_t> image = Write();
  currentSettings = std::make_unique<Settings>();
  ASSERT_EQ(Read(image, ExtensionUse::kNone), kConfigOk);
  ASSERT_EQ(RowCount, 1u);
  HostRecord& h = *Host(0);
  EXPECT_EQ(h.byHostName.load(), 1);
  EXPECT_EQ(h.HostName(), "2001:db8::5");
  EXPECT_EQ(h.ipAddress.load(), 0u);
  // Such a name is an address: it is probed there.
  EXPECT_TRUE(h.IsIpv6());
  EXPECT_EQ(HostAddressText(h), "2001:db8::5");
}

TEST_F(Ipv6Storage, AnUnreadableEntryLeavesTheHostsByName) {
  AddIpv6Host("2001:db8::5", "six");
  std::vector<uint8_t> image = Write();
  // "six" is the only host, so its index is 0. Changing one letter in place keeps all lengths
  // right, so the image stays readable and only the text of the entry is bad.
  const std::string entry = "0=address";
  auto at = std::search(image.begin(), image.end(), entry.begin(), entry.end());
  ASSERT_NE(at, image.end());
  *(at + 8) = 'X';  // "0=addresX"
  std::vector<std::string> warnings;
  currentSettings = std::make_unique<Settings>();
  // A bad entry costs a warning and not the read.
  ASSERT_EQ(Read(image, ExtensionUse::kAll, &warnings), kConfigOk);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), kExtensionUnreadable), warnings.end());
  ASSERT_EQ(RowCount, 1u);
  EXPECT_EQ(Host(0)->byHostName.load(), 1);
  EXPECT_EQ(Host(0)->HostName(), "2001:db8::5");
}

TEST_F(Ipv6Storage, HostAddressingTextsReadBackAndBadOnesAreRefused) {
  // In order: an index that is no number, the same index twice, an unknown preference, no index,
  // and no equals sign.
  for (const char* bad : {"x=address", "0=address;0=address", "0=IPv7 first", "=address", "0address"}) {
    SCOPED_TRACE(bad);
    std::vector<HostAddressing> read;
    EXPECT_FALSE(ParseHostAddressing(bad, &read));
  }
  std::vector<HostAddressing> read;
  // Index 7 may follow 0 directly, because hosts that need no entry are left out.
  ASSERT_TRUE(ParseHostAddressing("0=address;7=IPv6 first", &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].ipv6Address);
  EXPECT_EQ(read[1].index, 7u);
  EXPECT_EQ(read[1].preference, kPreferIpv6);
  EXPECT_EQ(HostAddressingText(read), "0=address;7=IPv6 first");
}

// An extension written only for the hosts names no setting: importing such a file
// keeps the importer's mail protection, as a file without an extension does.
TEST_F(Ipv6Storage, AHostsOnlyExtensionLeavesTheSettingsAsTheyAre) {
  AddIpv6Host("2001:db8::5", "six");
  const std::vector<uint8_t> image = Write();
  EXPECT_FALSE(Holds(image, "smtpSecurity"));
  currentSettings = std::make_unique<Settings>();
  // Both settings are given values before the read, so that a reset to the defaults would show.
  currentSettings->smtpSecurity = kSmtpSecurityStartTls;
  currentSettings->historyDays = 3;
  std::vector<std::string> warnings;
  ASSERT_EQ(Read(image, ExtensionUse::kAll, &warnings), kConfigOk);
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityStartTls);
  EXPECT_EQ(currentSettings->historyDays, 3);
  // Exactly one warning is expected, and it names the protection that stays in force.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("smtpSecurity=starttls"), std::string::npos) << warnings[0];
  EXPECT_TRUE(Host(0)->IsIpv6());
  EXPECT_EQ(Host(0)->byHostName.load(), 0);
}

TEST_F(Ipv6Storage, ExportAndImportKeepIpv6Hosts) {
  AddIpv6Host("2001:db8::1", "one");
  // The lone zero group stays as 0 because "::" may stand only once and goes to the longer run of
  // zeros.
  AddIpv6Host("2001:db8:0:1::ff", "two");
  const std::vector<uint8_t> before = Write();
  ImageStore store(storePath, machineId);
  const std::string path = dir + "/out.cfg";
  std::string error;
  ASSERT_EQ(ExportConfigFile(path, store, &error), kConfigOk) << error;
  // The list is emptied first, so that the two hosts found after the import can only come from the
  // file.
  ClearHosts(0);
  ReloadRows();
  ASSERT_EQ(RowCount, 0u);
  ASSERT_EQ(ImportConfigFile(path, store, nullptr, &error), kConfigOk) << error;
  ASSERT_EQ(RowCount, 2u);
  EXPECT_EQ(HostAddressText(*Host(0)), "2001:db8::1");
  EXPECT_EQ(HostAddressText(*Host(1)), "2001:db8:0:1::ff");
  EXPECT_EQ(Host(1)->byHostName.load(), 0);
  EXPECT_EQ(Write(), before);
}

// Import & Append drops the file's settings but takes what its hosts are: how each is
// addressed, its round-trip limit and its parent, all kept in the extension.
TEST_F(Ipv6Storage, ImportAndAppendKeepsWhatTheAppendedHostsAre) {
  AddNamedHost("router", 0x0100000A);
  ReloadRows();
  AddIpv6Host("2001:db8::7", "six");
  AddNamed("dual.example", kIpv6Only);
  // Row 1 is "six". Its limit and its parent have no place in the fixed layout, so they reach the
  // file through the extension alone.
  Host(1)->alerting.rttLimitMs = 250;
  Host(1)->alerting.parent = "10.0.0.1";
  currentSettings->historyDays = 3;
  ImageStore store(storePath, machineId);
  const std::string path = dir + "/hosts.cfg";
  std::string error;
  ASSERT_EQ(ExportConfigFile(path, store, &error), kConfigOk) << error;

  ClearHosts(0);
  ReloadRows();
  currentSettings = std::make_unique<Settings>();
  AddNamedHost("10.0.0.1", 0x0100000A);  // the parent, already listed here
  ReloadRows();
  std::vector<std::string> warnings;
  ASSERT_EQ(AppendConfigFile(path, store, nullptr, &error, &warnings), kConfigOk) << error;
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  EXPECT_EQ(currentSettings->historyDays, Settings().historyDays);  // the file's settings are dropped
  // One listed host plus three from the file: the file's router is appended although its address
  // is already listed. Host 1 of the file therefore lands in row 2, and the extension's indexes
  // must be counted from the first appended row, not from row 0.
  ASSERT_EQ(RowCount, 4u);
  HostRecord& six = *Host(2);
  EXPECT_EQ(six.name, "six");
  EXPECT_EQ(six.byHostName.load(), 0);
  EXPECT_EQ(HostAddressText(six), "2001:db8::7");
  EXPECT_EQ(six.alerting.rttLimitMs, 250u);
  EXPECT_EQ(six.alerting.parent, "10.0.0.1");
  EXPECT_EQ(Host(3)->addressPreference.load(), kIpv6Only);

  // An extension that cannot be read leaves the appended hosts as the fixed layout
  // has them, and says so.
  std::vector<uint8_t> image = ReadFile(path);
  // The extension stands at the end of the image, so losing three bytes damages it and leaves the
  // host records whole.
  image.resize(image.size() - 3);
  ClearHosts(0);
  ReloadRows();
  Settings dropped;
  warnings.clear();
  // With false the hosts are appended, here to an empty list, so "six" is row 1 again. kHostFields
  // takes only what the extension says about hosts.
  ASSERT_EQ(ParseConfigImage(image.data(), image.size(), dropped, *currentSettings, false, ExtensionUse::kHostFields,
                             &warnings),
            kConfigOk);
  EXPECT_EQ(warnings, std::vector<std::string>{kExtensionHostFieldsUnreadable});
  ASSERT_EQ(RowCount, 3u);
  EXPECT_EQ(Host(1)->byHostName.load(), 1);
  // The limit of 250 was lost with the extension, so the host has none, and it stays a host by
  // name.
  EXPECT_EQ(Host(1)->alerting.rttLimitMs, 0u);
}

}  // namespace
}  // namespace hw
