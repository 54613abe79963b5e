// --add, --list and --remove with IPv6 addresses and ranges: any textual form in, the
// RFC 5952 form out; bad input is refused with a clear reason and adds nothing.
#include <gtest/gtest.h>

#include "tests/app/CommandLineFixture.h"

namespace hw {
namespace {

// Runs the command line on tables of arguments and compares the exit code and the exact text with
// what each case expects. Hosts added by one run are seen by the next within a test, so the
// accepted cases build up a list that the later steps count, extend and remove from. The refused
// cases start from an empty list and must leave it so.
class Ipv6CommandLine : public test::CommandLineFixture {
 protected:
  bool Listed(const std::string& text) { return Run({"--list"}).out.find(text) != std::string::npos; }
};

TEST_F(Ipv6CommandLine, AddressesAndRangesAreAddedInTheirRfc5952Form) {
  struct Case {
    const char* target;
    const char* said;  // what --add prints
  } cases[] = {
      {"2001:DB8:0:0::0:1", "added 2001:db8::1\n"},
      {"2001:db8::ffff:192.0.2.1", "added 2001:db8::ffff:c000:201\n"},
      {"2001:db8::12-2001:db8::10", "added 3 hosts, 2001:db8::10 to 2001:db8::12\n"},
  };
  for (const Case& c : cases) {
    auto r = Run({"--add", c.target});
    EXPECT_EQ(r.code, kExitOk) << c.target << r.err;
    EXPECT_EQ(r.out, c.said) << c.target;
  }
  auto list = Run({"--list"}).out;
  EXPECT_NE(list.find("2001:db8::11"), std::string::npos) << list;
  // One host from each of the first two cases and three from the range.
  EXPECT_NE(list.find("5 hosts"), std::string::npos) << list;
  // The same address in another form is the same host.
  auto again = Run({"--add", "2001:db8:0::1"});
  EXPECT_NE(again.out.find("note: already listed in row 1"), std::string::npos) << again.out;
  EXPECT_EQ(Run({"--remove", "2001:0db8::0011"}).code, kExitOk);
  EXPECT_FALSE(Listed("2001:db8::11 "));
  // The repeated address was noted but still added, making six, and the removal brings the list
  // back to five.
  EXPECT_TRUE(Listed("5 hosts"));
}

// The limits are met by one step: ::1 to ::1:0 spans 65536 addresses, one above the most allowed,
// and the /64 case differs only in the fourth group.
TEST_F(Ipv6CommandLine, BadInputIsRefusedAndAddsNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--add", "2001:db8::g"}, "hostwarden: error ip address ! (2001:db8::g): not an IPv6 address\n"},
      {{"--add", "2001:db8:::1"}, "hostwarden: error ip address ! (2001:db8:::1): not an IPv6 address\n"},
      {{"--add", "::"}, "hostwarden: error ip address ! (::): not an IPv6 address\n"},
      {{"--add", "fe80::1%lo"}, "hostwarden: error ip address ! (fe80::1%lo): not an IPv6 address\n"},
      {{"--add", "2001:db8::1-2001:db8:0:1::1"},
       "hostwarden: error ip address ! (2001:db8::1-2001:db8:0:1::1): a range stays within one /64\n"},
      {{"--add", "2001:db8::1-2001:db8::1"}, "hostwarden: error ip address ! (2001:db8::1-2001:db8::1)\n"},
      {{"--add", "2001:db8::1-2001:db8::1:0"},
       "hostwarden: Too many ip address ! (2001:db8::1-2001:db8::1:0): a range holds at most 65535 addresses\n"},
      {{"--add", "host.example", "--family", "ipv7"},
       "hostwarden: --family needs ipv4-first, ipv6-first, ipv4-only or ipv6-only\n"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, kExitBadInput) << c.args[1];
    EXPECT_EQ(r.err, c.error) << c.args[1];
  }
  // Checked once after the loop, as a host left behind by any of the cases would still be listed
  // here.
  EXPECT_TRUE(Listed("No hosts are configured"));
}

}  // namespace
}  // namespace hw
