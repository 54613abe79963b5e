/*
 * Runs the configuration commands as a user would type them and checks the exit code and the words
 * printed. What a command changed is read back in one of three ways: from the globals it leaves
 * filled, through a following --list or --get, or as the raw stored image. Refusals are tested by
 * comparing that image, or an exported file, before and after. Some tests bring in what one
 * process cannot show alone: forked children, a held instance lock, a named pipe, a damaged store.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/CommandLine.h"
#include "config/ConfigImage.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"
#include "core/Settings.h"
#include "platform/InstanceLock.h"
#include "platform/KeyValueStore.h"
#include "platform/PasswordVerifier.h"
#include "tests/app/CommandLineFixture.h"
#include "tests/support/ChildNamespace.h"
#include "tests/support/RequireRoot.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// Each test has its own store and lock folder and runs the commands in-process.
class CommandLineTest : public test::CommandLineFixture {
 protected:
  // The stored image, byte for byte ("" when nothing is stored).
  std::string Stored() {
    ImageStore store((dir_ / "registry.db").string());
    std::vector<uint8_t> buf(kConfigImageSize);
    int64_t n = store.LoadImageFromRegistry(buf.data(), static_cast<uint32_t>(buf.size()));
    // A load that fails gives the same "" as an empty store, so a test that compares two results
    // must first make sure that the earlier one is not empty.
    return n > 0 ? std::string(buf.begin(), buf.begin() + n) : std::string();
  }
};

TEST_F(CommandLineTest, AddListAndRemoveHosts) {
  auto first = Run({"--list"});
  EXPECT_EQ(first.code, kExitOk);
  EXPECT_NE(first.out.find("No hosts are configured"), std::string::npos);

  EXPECT_EQ(Run({"--add", "192.0.2.10", "--name", "Router 1", "--interval", "10", "--mail-group", "2"}).code, kExitOk);
  EXPECT_EQ(Run({"--add", "10.0.0.250-10.0.1.1"}).code, kExitOk);
  EXPECT_EQ(Run({"--add", "127.0.0.1", "--name", "me"}).code, kExitOk);
  auto list = Run({"--list"});
  EXPECT_NE(list.out.find("192.0.2.10"), std::string::npos);
  EXPECT_NE(list.out.find("Router 1"), std::string::npos);
  // An address ending in 255 in the middle of a range is a host like the others and is not left
  // out.
  EXPECT_NE(list.out.find("10.0.0.255"), std::string::npos);
  EXPECT_NE(list.out.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(list.out.find("10 hosts"), std::string::npos) << list.out;

  ASSERT_NE(hostGroups[0], nullptr);
  // A row is a place in the list and a slot a place in the group, so the record is reached through
  // RowToSlot.
  HostRecord* router = hostGroups[0]->Slot(RowToSlot[0]);
  EXPECT_EQ(router->interval, 50u);  // the dialogs' rule: below 50 becomes 50
  EXPECT_EQ(router->mailGroupId, 2);

  EXPECT_EQ(Run({"--remove", "Router 1"}).code, kExitOk);
  // A plain number names a row, counted from 1 as the list stands now: with the router gone, the
  // first host of the range has moved up to row 1. Two removals leave 10 - 2 = 8 hosts.
  EXPECT_EQ(Run({"--remove", "1"}).code, kExitOk);  // now 10.0.0.250
  list = Run({"--list"});
  EXPECT_EQ(list.out.find("Router 1"), std::string::npos);
  EXPECT_EQ(list.out.find("10.0.0.250 "), std::string::npos);
  EXPECT_NE(list.out.find("8 hosts"), std::string::npos) << list.out;
}

TEST_F(CommandLineTest, EditGivesHostsLimitsAndParentsAndRefusesLoops) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "router"}).code, kExitOk);
  // The three hosts become rows 0, 1 and 2 for HostAtRow, but 1, 2 and 3 on the command line.
  // Options given with a range go to each host in it.
  ASSERT_EQ(Run({"--add", "192.0.2.10-192.0.2.11", "--parent", "router", "--rtt-limit", "150"}).code, kExitOk);
  ASSERT_EQ(RowCount, 3u);
  // The parent was given by name but is kept as an address, so renaming the router would not break
  // the link.
  EXPECT_EQ(HostAtRow(1)->alerting.parent, "192.0.2.1");
  EXPECT_EQ(HostAtRow(2)->alerting.rttLimitMs, 150u);

  auto edit = Run({"--edit", "192.0.2.10", "--rtt-limit", "90", "--interval", "500", "--name", "printer"});
  ASSERT_EQ(edit.code, kExitOk) << edit.err;
  // The answer names the host by its address, and the output is compared whole, so an extra note
  // would fail here.
  EXPECT_EQ(edit.out, "changed 192.0.2.10\n");
  HostRecord* printer = HostAtRow(1);
  EXPECT_EQ(printer->alerting.rttLimitMs, 90u);
  EXPECT_EQ(printer->interval, 500u);
  EXPECT_EQ(printer->name, "printer");
  EXPECT_EQ(printer->alerting.parent, "192.0.2.1");  // untouched by the edit

  // The router behind its own child: refused, nothing changed.
  auto loop = Run({"--edit", "router", "--parent", "printer", "--rtt-limit", "5"});
  // The printer already has the router as its parent, so the opposite link would close a circle of
  // two. The message shows both hosts by address, though the command gave names.
  EXPECT_EQ(loop.code, kExitBadInput);
  EXPECT_NE(loop.err.find("the parent 192.0.2.10 would make a loop of parents: it is behind 192.0.2.1 itself"),
            std::string::npos)
      << loop.err;
  EXPECT_TRUE(HostAtRow(0)->alerting.parent.empty());
  // The limit of 5 was valid by itself, but it came in the same command as the refused parent, so
  // it must not be applied either.
  EXPECT_EQ(HostAtRow(0)->alerting.rttLimitMs, 0u);
  EXPECT_EQ(Run({"--edit", "3", "--parent", "3"}).code, kExitBadInput);  // itself

  // A chain, then "none".
  ASSERT_EQ(Run({"--edit", "3", "--parent", "printer"}).code, kExitOk);
  // This makes a chain of three, from row 3 through the printer to the router, which is allowed
  // because it ends at a host without a parent.
  EXPECT_EQ(HostAtRow(2)->alerting.parent, "192.0.2.10");
  ASSERT_EQ(Run({"--edit", "3", "--parent", "none"}).code, kExitOk);
  EXPECT_TRUE(HostAtRow(2)->alerting.parent.empty());

  // Deleting the router leaves the printer without a parent.
  ASSERT_EQ(Run({"--remove", "router"}).code, kExitOk);
  // Row 0 is the printer now, since the rows moved up when the router went. Its parent field held
  // the router's address and has to be cleared with the removal, or it would point at a host that
  // is no longer listed.
  EXPECT_TRUE(HostAtRow(0)->alerting.parent.empty());

  EXPECT_EQ(Run({"--edit", "10.9.9.9", "--name", "x"}).code, kExitBadInput);
  EXPECT_EQ(Run({"--edit"}).code, kExitBadInput);
  EXPECT_EQ(Run({"--edit", "1", "--rtt-limit", "3600001"}).code, kExitBadInput);
  EXPECT_EQ(Run({"--add", "192.0.2.20", "--parent", "nobody"}).code, kExitBadInput);
  // Three hosts less the router make two: the add with an unknown parent was refused before a row
  // was made for it.
  EXPECT_EQ(RowCount, 2u);
}

// A host given by name is looked up when it is added. The name comes from a hosts file
// of the test's own, in a mount namespace of its own: the machine's /etc/hosts (which
// some containers lack) plays no part.
TEST_F(CommandLineTest, AHostGivenByNameIsLookedUpWhenAdded) {
  // Making namespaces and mounting over /etc takes root, so the test depends on it.
  HW_REQUIRE_ROOT();
  test::ChildReport r = test::RunInChild([&](test::ChildReporter& out) {
    std::string why;
    // With a network namespace of its own and "hosts: files" as the only source, no name server
    // can answer, and the result depends on the two lines of the hosts file alone.
    if (!test::OwnNamespaces(CLONE_NEWNET, &why) ||
        !test::OwnEtc({{"hosts", "127.0.0.1 localhost\n10.77.3.4 printer.hostwarden.test\n"},
                       {"nsswitch.conf", "hosts: files\n"}},
                      &why)) {
      // A failed setup is reported under its own key, so that the parent can show the cause
      // instead of a row of missing results.
      out("error", why);
      return;
    }
    out("localhost", std::to_string(Run({"--add", "localhost", "--name", "me"}).code));
    out("printer", std::to_string(Run({"--add", "printer.hostwarden.test"}).code));
    Outcome unknown = Run({"--add", "nowhere.hostwarden.test"});
    out("unknown", std::to_string(unknown.code) + " " + unknown.err);
    out("list", Run({"--list"}).out);
  });
  // The child only reports values, and the checks are made here in the parent. The setup comes
  // first, because without it the other keys were not written.
  ASSERT_EQ(r.count("error"), 0u) << r["error"];
  EXPECT_EQ(r["exit"], "0");
  EXPECT_EQ(r["localhost"], "0");
  EXPECT_EQ(r["printer"], "0");
  // Only the exit code, which is one digit, and the space after it are compared; the rest is the
  // reason and is shown if the check fails.
  EXPECT_EQ(r["unknown"].substr(0, 2), std::to_string(kExitBadInput) + " ") << r["unknown"];
  // A host added by name is listed with both the name typed and the address found, which proves
  // that the lookup took place at the time of the add.
  EXPECT_NE(r["list"].find("localhost / 127.0.0.1"), std::string::npos) << r["list"];
  EXPECT_NE(r["list"].find("printer.hostwarden.test / 10.77.3.4"), std::string::npos) << r["list"];
  EXPECT_NE(r["list"].find("2 hosts"), std::string::npos) << r["list"];
}

TEST_F(CommandLineTest, BadInputIsRefusedAndChangesNothing) {
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  std::string before = Stored();
  // Stored gives "" on failure too, so with an empty start the comparisons below would prove
  // nothing.
  ASSERT_FALSE(before.empty());
  // Some rows need a word. 1.2.3 and 0x7f000001 are forms that inet_aton would take as addresses.
  // U+202E turns the direction of the text after it, so a name would be shown differently from
  // what it holds. C0 8A is an overlong UTF-8 form of a newline, and its literal is split because
  // the b would otherwise be read as another hex digit. 65536 is one more than 16 bits can hold.
  std::vector<std::vector<std::string>> bad = {
      {"--add"},
      {"--add", "no-such-host.invalid"},
      {"--add", "192.0.2.2", "--interval", "soon"},
      {"--add", "192.0.2.2", "--packet-size", "8"},
      {"--add", "192.0.2.2", "--frobnicate"},
      {"--add", "10.0.0.1-10.0.0.1"},
      {"--remove", "nothing-like-this"},
      {"--remove", "7"},
      {"--remove", ""},  // would match every host without a name
      {"--add", "1.2.3"},
      {"--add", "0x7f000001"},
      {"--add", "192.0.2.2 "},
      {"--add", "192.0.2.2", "--name", "gnp.\u202Eexe"},
      {"--add", "192.0.2.2", "--name",
       "a\xC0\x8A"
       "b"},
      {"--set", "recipients=a@b.c:-1"},
      {"--set", "recipients=a@b.c:65536"},
      {"--set", "smtpPort=70000"},
      {"--set", "sendMail=1", "noSuchSetting=1"},  // all or nothing
      {"--set", "logFileName"},
      {"--set", "recipients=a@example.test:x"},
      {"--set", "smtpSecurity=bogus"},
      {"--set", "smtpSecurity=2"},
      {"--set", "smtpCaFile=/a\nb.pem"},
      {"--get", "noSuchSetting"},
      {"--import", (dir_ / "missing.cfg").string()},
      {"--new-template", "extra"},
  };
  for (const auto& args : bad) {
    auto r = Run(args);
    EXPECT_EQ(r.code, kExitBadInput) << args[0] << (args.size() > 1 ? " " + args[1] : "");
    EXPECT_FALSE(r.err.empty()) << "no reason given for " << args[0];
    // The image is compared after each command and not once at the end, so a failure names the
    // command that changed the store.
    EXPECT_EQ(Stored(), before) << args[0];
  }
}

TEST_F(CommandLineTest, RefusalsSayWhyAndADuplicateIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--add", "300.1.1.1"}, "error hostname ! (300.1.1.1): not an IPv4 address"},
      {{"--add", "10.0.0.1.5"}, "error hostname ! (10.0.0.1.5): not an IPv4 address"},
      {{"--add", "192.0.2.3", "--timeout", "999999999"}, "--timeout needs a whole number from 0 to 3600000 ms"},
      {{"--add", "192.0.2.3", "--packet-size", "5"}, "--packet-size needs a whole number from 12 to 65500 bytes"},
      // What was typed is shown on one line, its control characters escaped.
      {{"--add", "a\nb"}, "error hostname ! (a\\nb)\n"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, kExitBadInput) << c.args.back();
    // Only a part of the message is looked for, so the text around it may change without breaking
    // the test.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // A name the resolver does not know carries the resolver's own words after the rule's.
  auto unknown = Run({"--add", "no-such-host.invalid"});
  EXPECT_EQ(unknown.code, kExitBadInput);
  // The check stops after the colon and the space, because the words that follow come from the
  // resolver and may differ between systems.
  EXPECT_NE(unknown.err.find("error hostname ! (no-such-host.invalid): "), std::string::npos) << unknown.err;
  // Also for a name that is to take IPv6 alone: it is looked up, never taken unchecked.
  auto unknown6 = Run({"--add", "no-such-host.invalid", "--family", "ipv6-only"});
  EXPECT_EQ(unknown6.code, kExitBadInput);
  EXPECT_NE(unknown6.err.find("error hostname ! (no-such-host.invalid): "), std::string::npos) << unknown6.err;

  // The same address twice goes in, as the window allows, and the user hears of it.
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  ASSERT_EQ(Run({"--add", "192.0.2.9"}).code, kExitOk);
  auto again = Run({"--add", "192.0.2.1"});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_NE(again.out.find("note: already listed in row 1"), std::string::npos) << again.out;
  EXPECT_EQ(Run({"--add", "192.0.2.10"}).out.find("already listed"), std::string::npos);
}

TEST_F(CommandLineTest, SetAndGetSettingsByFieldName) {
  auto r = Run({"--set", "smtpServer=mail.example.test", "smtpPort=2525", "password=s3cret",
                "recipients=ops@example.test:0,boss@example.test:2"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  auto got = Run({"--get", "smtpServer", "smtpPort", "recipients", "password"});
  EXPECT_NE(got.out.find("smtpServer=mail.example.test\n"), std::string::npos);
  EXPECT_NE(got.out.find("smtpPort=2525\n"), std::string::npos);
  EXPECT_NE(got.out.find("recipients=ops@example.test:0,boss@example.test:2\n"), std::string::npos);
  EXPECT_EQ(got.out.find("s3cret"), std::string::npos) << "the password is never shown";
  EXPECT_EQ(currentSettings->mailAddressCount, 2u);
  EXPECT_EQ(currentSettings->mailGroupIds[1], 2);

  // The security mode by its name, in and out.
  ASSERT_EQ(Run({"--set", "smtpSecurity=starttls", "smtpCaFile=/etc/hostwarden/ca.pem"}).code, kExitOk);
  got = Run({"--get", "smtpSecurity", "smtpCaFile"});
  // Comparing the whole output also fixes the order, which is that of the names asked for, with
  // one line for each.
  EXPECT_EQ(got.out, "smtpSecurity=starttls\nsmtpCaFile=/etc/hostwarden/ca.pem\n");
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityStartTls);
  const auto bogus = Run({"--set", "smtpSecurity=bogus"});
  EXPECT_EQ(bogus.err, "hostwarden: smtpSecurity: 'bogus' is not a security mode (none, starttls or tls)\n");
}

TEST_F(CommandLineTest, FileCommandsImportAppendExportAndReset) {
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  std::string file = (dir_ / "saved.cfg").string();
  ASSERT_EQ(Run({"--export", file}).code, kExitOk);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // An exported file can hold the SMTP password in the clear, so only its owner may read or write
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same file serves both ways of loading: --append adds its one host to the one present,
  // which makes 2, while --import replaces the list, which makes 1 again.
  ASSERT_EQ(Run({"--append", file}).code, kExitOk);
  EXPECT_NE(Run({"--list"}).out.find("2 hosts"), std::string::npos);
  ASSERT_EQ(Run({"--import", file}).code, kExitOk);
  EXPECT_NE(Run({"--list"}).out.find("1 host"), std::string::npos);

  // A damaged file (cut short) is refused and nothing changes.
  std::string before = Stored();
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string damaged = (dir_ / "damaged.cfg").string();
  // Five bytes less at the end is enough to make the content incomplete while the start still
  // looks like a good file.
  std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() - 5);
  auto r = Run({"--import", damaged});
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(Stored(), before);

  // A byte after the hosts that begins like the extension is no reason to refuse; the
  // import says what it could not read, and what the file did not carry stays.
  ASSERT_EQ(Run({"--set", "smtpSecurity=tls", "useLogin=1"}).code, kExitOk);
  std::string trailing = (dir_ / "trailing.cfg").string();
  std::ofstream(trailing, std::ios::binary) << bytes << '\x09';
  r = Run({"--import", trailing});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // Here the settings after the hosts count as present but unreadable, so smtpSecurity goes back
  // to its default instead of staying at tls.
  EXPECT_EQ(r.out, "warning: the settings after the hosts could not be read; their defaults are used\nimported " +
                       trailing + ": 1 hosts now\n");
  r = Run({"--import", file});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // The plain file has no such settings at all, and those are kept. After the import before,
  // smtpSecurity is at its default, so there is no kept value to warn about.
  EXPECT_EQ(r.out, "imported " + file + ": 1 hosts now\n");  // the defaults: nothing kept to say
  // Setting tls again gives the same file something to report: the next import must name the kept
  // value, and --get must still show it.
  ASSERT_EQ(Run({"--set", "smtpSecurity=tls"}).code, kExitOk);
  r = Run({"--import", file});
  EXPECT_EQ(r.out,
            "warning: the file does not carry these settings; they keep their current values: smtpSecurity=tls\n"
            "imported " +
                file + ": 1 hosts now\n");
  EXPECT_EQ(Run({"--get", "smtpSecurity"}).out, "smtpSecurity=tls\n");

  ASSERT_EQ(Run({"--new-template"}).code, kExitOk);
  // The exact size pins the layout of an image without hosts, so a change to the stored format
  // shows up here.
  EXPECT_EQ(Stored().size(), 515u);  // the default image
  EXPECT_NE(Run({"--list"}).out.find("No hosts"), std::string::npos);
}

TEST_F(CommandLineTest, NumbersAreDecimalAndThePasswordCanComeFromStandardInput) {
  // A leading zero must not switch to octal, where 0025 would be 21 and 010 would be 8.
  ASSERT_EQ(Run({"--set", "smtpPort=0025", "recipients=a@example.test:010"}).code, kExitOk);
  EXPECT_EQ(currentSettings->smtpPort, 25);
  EXPECT_EQ(currentSettings->mailGroupIds[0], 10);
  ASSERT_EQ(Run({"--set", "password=-"}, "from stdin\n").code, kExitOk);
  // The line's newline ends the password and is not part of it.
  EXPECT_EQ(currentSettings->password, "from stdin");
  EXPECT_EQ(Run({"--set", "password=-"}, "").code, kExitBadInput);
  // Empty input is an error and not an empty password, so the earlier one stays.
  EXPECT_EQ(currentSettings->password, "from stdin");
}

TEST_F(CommandLineTest, TheListenersPasswordComesFromStandardInputAndIsKeptOnlyHashed) {
  ASSERT_EQ(Run({"--set", "webPassword=-", "metricsListen=10.77.0.1:9374"}, "open sesame\n").code, kExitOk);
  // The setting holds a verifier and not the text, so it can only be tested against a password and
  // not compared with one.
  EXPECT_TRUE(CheckPasswordVerifier(currentSettings->webPassword, "open sesame"));
  EXPECT_EQ(Run({"--get", "webPassword"}).out, "webPassword=(set, not shown)\n");
  // The newline in front makes sure that this is a line of its own in the full listing, and not
  // the end of a longer setting name.
  EXPECT_NE(Run({"--get"}).out.find("\nwebPassword=(set, not shown)\n"), std::string::npos);
  const std::string file = (dir_ / "saved.cfg").string();
  ASSERT_EQ(Run({"--export", file}).code, kExitOk);
  for (const std::string& bytes : std::vector<std::string>{Stored(), test::ReadFile(file)}) {
    EXPECT_EQ(bytes.find("open sesame"), std::string::npos);
    // Finding the verifier's prefix shows that the field really was written; without this, the
    // missing plain text could just mean that the password was not saved at all.
    EXPECT_NE(bytes.find("pbkdf2-sha256$"), std::string::npos);
  }
  auto none = Run({"--set", "webPassword=-"}, "");
  EXPECT_EQ(none.code, kExitBadInput);
  EXPECT_NE(none.err.find("webPassword=- needs the password on standard input"), std::string::npos) << none.err;
  EXPECT_TRUE(CheckPasswordVerifier(currentSettings->webPassword, "open sesame"));
  ASSERT_EQ(Run({"--set", "webPassword="}).code, kExitOk);
  // An empty value clears the password. It is not hashed like other values, or --get would show it
  // as set.
  EXPECT_EQ(Run({"--get", "webPassword"}).out, "webPassword=\n");
}

TEST_F(CommandLineTest, ANamedPipeIsRefusedInsteadOfWaitedFor) {
  std::string fifo = (dir_ / "pipe").string();
  // Opening a pipe to read waits for a writer, and there is none here. If the type were checked
  // only after such an open, this test would hang instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = Run({"--import", fifo});  // would block for ever without a writer
  EXPECT_EQ(r.code, kExitBadInput);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

// With the store unreadable, an export would write the defaults over the user's last
// good backup: it is refused and the backup stays.
TEST_F(CommandLineTest, ExportOfAnUnreadableStoreKeepsTheEarlierFile) {
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  std::string backup = (dir_ / "backup.cfg").string();
  ASSERT_EQ(Run({"--export", backup}).code, kExitOk);
  std::ifstream in(backup, std::ios::binary);
  // The good copy is kept in memory, because the export below is aimed at the same file.
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  {
    // The block closes this second handle on the store before the export opens it.
    KeyValueStore db;
    ASSERT_EQ(db.Open((dir_ / "registry.db").string(), false), KeyValueStore::kOk);
    // The recorded length no longer fits the stored image, which is what makes the store
    // unreadable while the database itself still opens.
    ASSERT_EQ(db.SetU32(kConfigKey, "MaxLength", 12345), KeyValueStore::kOk);
  }
  auto r = Run({"--export", backup});
  // The command line was correct and the store was at fault, hence kExitFailed and not
  // kExitBadInput.
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
  std::ifstream again(backup, std::ios::binary);
  // The bytes are compared, not just the file's presence: opening the target for writing before
  // the store was read would already have emptied it.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), good);
}

// Changes started together with no instance running (a script adding hosts in
// parallel) wait for each other at the store's lock instead of being refused as if
// Hostwarden were running: every one of them lands.
TEST_F(CommandLineTest, ParallelChangesWaitForEachOtherAtTheStoresLock) {
  // The store exists before the children start, so they compete only over changing it and not over
  // creating it.
  ASSERT_EQ(Run({"--new-template"}).code, kExitOk);
  constexpr int kChanges = 40;
  std::vector<pid_t> children;
  for (int i = 0; i < kChanges; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit keeps the child out of the rest of the loop and out of TearDown, which would delete
    // the folder that the other children are still using. The command's exit code becomes the
    // child's status.
    if (child == 0) _exit(Run({"--add", "192.0.2." + std::to_string(i + 1)}).code);
    children.push_back(child);
  }
  int landed = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that was killed by a signal has no exit code and is not counted as landed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) ++landed;
  }
  EXPECT_EQ(landed, kChanges);
  auto list = Run({"--list"});
  // Forty good exit codes would not show a lost change. The children's memory is not shared with
  // this process, so the list has to come from the store, and it holds 40 hosts only if no child
  // wrote over another's.
  EXPECT_NE(list.out.find(std::to_string(kChanges) + " hosts"), std::string::npos) << list.out;
}

TEST_F(CommandLineTest, ChangesAreRefusedWhileAnInstanceRuns) {
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  std::string before = Stored();
  InstanceLock running;
  // The lock takes the same folder and store path that Run passes to the commands; with others
  // they would not meet it.
  ASSERT_EQ(running.Acquire((dir_ / "run").string(), store()), InstanceLock::kAcquired);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--add", "192.0.2.2"}, {"--set", "sendMail=0"}, {"--remove", "1"}, {"--new-template"}}) {
    auto r = Run(args);
    // This process holds the lock itself, so the pid in the message must be its own.
    EXPECT_EQ(r.code, kExitInstanceRuns) << args[0];
    // Refused at once, naming the instance.
    EXPECT_NE(r.err.find("Hostwarden is running (pid " + std::to_string(getpid()) + ")"), std::string::npos) << r.err;
  }
  // One comparison after the four commands is enough, since a change by one of them would have to
  // be undone exactly by the others to go unseen.
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Run({"--list"}).code, kExitOk);  // reading is fine
}

// A key file that cannot be read leaves the password empty: an export must not claim
// to hold it.
TEST_F(CommandLineTest, ExportSaysWhenThePasswordCouldNotBeRead) {
  ASSERT_EQ(Run({"--set", "useLogin=1", "password=-"}, "hunter2\n").code, kExitOk);
  const std::string file = (dir_ / "saved.cfg").string();
  auto readable = Run({"--export", file});
  ASSERT_EQ(readable.code, kExitOk);
  // This first export shows the normal wording, so its absence further down is known to come from
  // the key and not from a changed message.
  EXPECT_NE(readable.out.find("(it holds the SMTP password in the clear)"), std::string::npos) << readable.out;

  const fs::path key = dir_ / "secret.key";
  // Without this check, a key kept somewhere else would make the rename below fail with a less
  // clear error.
  ASSERT_TRUE(fs::exists(key));
  fs::rename(key, dir_ / "aside.key");
  // Taking away read permission would not stop root, but reading a directory as a file fails for
  // root as well.
  fs::create_directory(key);  // a key file that cannot be read, even by root
  auto r = Run({"--export", file});
  // The export still succeeds, because the hosts and the other settings are good; only the note
  // about the password changes, and it names the key file so that the user knows where to look.
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out.find("holds the SMTP password"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(without the SMTP password, which could not be read: the key file " + key.string()),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace hw
