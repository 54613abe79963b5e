/*
 * Tests IPv6 hosts from text to table: reading and printing addresses, choosing between the two
 * families for a name, adding single hosts and ranges, sorting, and reading an address while it
 * changes. Entries go through ApplyHostEntry, which takes the name lookup as a parameter, so no
 * test needs a real resolver. A host made here holds an address of one family and leaves the other
 * at zero. The table tests need the fixture's group; the address tests work without one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"

namespace hw {
namespace {

// A text that does not parse fails the test but does not stop it; the address is returned either
// way.
Ip6Address V6(const char* text) {
  Ip6Address a;
  EXPECT_TRUE(ParseIpv6Address(text, a)) << text;
  return a;
}

TEST(Ipv6Address, AnyTextualFormReadsAndPrintsInRfc5952Form) {
  struct Case {
    const char* text;
    const char* shown;  // null: refused
  } cases[] = {
      {"2001:db8::1", "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal zero runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero field stays
      {"2001:db8::ffff:192.0.2.1", "2001:db8::ffff:c000:201"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},
      {"::", nullptr},  // no host has the unspecified address
      {"", nullptr},
      {"2001:db8::1::2", nullptr},
      {"2001:db8:::1", nullptr},
      {"2001:db8::g", nullptr},
      {"2001:db8:1:2:3:4:5:6:7", nullptr},
      {"2001:db8::12345", nullptr},
      {" 2001:db8::1", nullptr},
      {"2001:db8::1 ", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[2001:db8::1]", nullptr},
      {"192.0.2.1", nullptr},
      {"2001:db8::/64", nullptr},
  };
  for (const auto& c : cases) {
    Ip6Address a;
    const bool ok = ParseIpv6Address(c.text, a);
    EXPECT_EQ(ok, c.shown != nullptr) << c.text;
    // The EXPECT above does not stop the loop, so shown is checked again before it is compared as
    // text.
    if (ok && c.shown != nullptr) {
      EXPECT_EQ(Ipv6AddressText(a), c.shown) << c.text;
    }
  }
}

TEST(Ipv6Address, PreferenceTextsAndChoices) {
  for (uint8_t p = 0; p < kAddressPreferenceCount; ++p) {
    // Starts at a value other than p, so a parse that returns true without storing anything is
    // caught.
    uint8_t back = 99;
    ASSERT_TRUE(ParseAddressPreference(AddressPreferenceText(p), back));
    EXPECT_EQ(back, p);
  }
  uint8_t none = 0;
  EXPECT_FALSE(ParseAddressPreference("IPv5 first", none));
  // v4 and v6 tell which addresses the name has, any whether the preference allows one of them,
  // and ipv6 which family is taken. With any false, ipv6 is false as well.
  struct Case {
    uint8_t preference;
    bool v4, v6;
    bool any, ipv6;
  } cases[] = {
      {kPreferIpv4, true, true, true, false},  {kPreferIpv4, false, true, true, true},
      {kPreferIpv4, true, false, true, false}, {kPreferIpv4, false, false, false, false},
      {kPreferIpv6, true, true, true, true},   {kPreferIpv6, true, false, true, false},
      {kIpv4Only, false, true, false, false},  {kIpv4Only, true, true, true, false},
      {kIpv6Only, true, false, false, false},  {kIpv6Only, true, true, true, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves it unwritten fails.
    bool any = !c.any;
    EXPECT_EQ(ChooseIpv6(c.preference, c.v4, c.v6, &any), c.ipv6) << int(c.preference) << c.v4 << c.v6;
    EXPECT_EQ(any, c.any) << int(c.preference) << c.v4 << c.v6;
  }
}

int Hosts() { return static_cast<int>(hostGroups[0]->count.load()); }
HostRecord* SlotHost(int i) { return hostGroups[0]->Slot(static_cast<uint32_t>(i)); }

// NoLookup stands in where the entry must be settled without asking for a name: being called at
// all fails the test.
class Ipv6EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateGroup(kHostCapacity), 0); }
  void TearDown() override { DestroyGroups(); }
  static uint32_t NoLookup(const std::string& name) {
    ADD_FAILURE() << "looked up " << name;
    return 0;
  }
};

TEST_F(Ipv6EntryTest, AHostByIpv6AddressGoesThereAndShowsItsText) {
  HostEntry e;
  e.ipv6 = true;
  e.ipv6Address = V6("2001:DB8::0:5");
  HostRecord* h = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr, &h), kEntryOk);
  EXPECT_TRUE(h->IsIpv6());
  EXPECT_TRUE(h->HasAddress());
  EXPECT_EQ(h->ipAddress.load(), 0u);
  EXPECT_EQ(h->byHostName.load(), 0);
  EXPECT_EQ(HostAddressText(*h), "2001:db8::5");
  EXPECT_EQ(HostLabel(*h), "host (2001:db8::5)");
  // Edited back to IPv4, it is an IPv4 host again.
  HostEntry v4;
  v4.ipAddress = 0x0100000A;
  // Passing h edits that record in place, where the null passed above added a new one.
  ASSERT_EQ(ApplyHostEntry(0, v4, NoLookup, h), kEntryOk);
  EXPECT_FALSE(h->IsIpv6());
  EXPECT_EQ(HostAddressText(*h), "10.0.0.1");
  // The unspecified address is no destination.
  HostEntry zero;
  // The address is left at its initial value, the unspecified ::, and so is refused.
  zero.ipv6 = true;
  EXPECT_EQ(ApplyHostEntry(0, zero, NoLookup, nullptr), kEntryBadAddress);
  // Still one host: the edit reused its record and the refused entry added none.
  EXPECT_EQ(Hosts(), 1);
}

// A name is looked up for both families and takes the address its setting chooses;
// a name that has none of the addresses its setting allows is refused.
TEST_F(Ipv6EntryTest, ANameTakesTheAddressItsSettingChoosesOrIsRefused) {
  const uint32_t v4 = 0x0100000A;
  const Ip6Address v6 = V6("2001:db8::9");
  struct Case {
    uint8_t preference;
    bool hasV4, hasV6;
    int result;
    bool ipv6;  // the host made is an IPv6 host, at v6
  } cases[] = {
      {kPreferIpv4, true, true, kEntryOk, false},
      {kPreferIpv4, false, true, kEntryOk, true},
      {kPreferIpv4, false, false, kEntryBadHostName, false},
      {kPreferIpv6, true, true, kEntryOk, true},
      {kPreferIpv6, true, false, kEntryOk, false},
      {kIpv4Only, false, true, kEntryBadHostName, false},
      {kIpv4Only, true, true, kEntryOk, false},
      {kIpv6Only, true, false, kEntryBadHostName, false},
      {kIpv6Only, false, false, kEntryBadHostName, false},
      {kIpv6Only, true, true, kEntryOk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AddressPreferenceText(c.preference) + std::string(c.hasV4 ? " v4" : "") + (c.hasV6 ? " v6" : ""));
    HostEntry e;
    e.byHostName = true;
    e.hostName = "dual.example";
    e.addressPreference = c.preference;
    int asked = 0;
    // Answers for both families in one call, with 0 or an empty address for a family the name
    // lacks, and counts how often it is asked.
    const NameLookup lookup = [&](const std::string&) {
      ++asked;
      return NameAnswer(c.hasV4 ? v4 : 0, c.hasV6 ? v6 : Ip6Address());
    };
    // The table is not cleared between cases, so a refusal is checked against the count just
    // before it.
    const int before = Hosts();
    HostRecord* h = nullptr;
    ASSERT_EQ(ApplyHostEntry(0, e, lookup, nullptr, &h), c.result);
    EXPECT_EQ(asked, 1);
    if (c.result != kEntryOk) {
      EXPECT_EQ(Hosts(), before);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->IsIpv6(), c.ipv6);
    // The address not chosen is not kept: an IPv6 host has ipAddress 0, and an IPv4 host an empty
    // IPv6 address.
    EXPECT_EQ(h->ipAddress.load(), c.ipv6 ? 0u : v4);
    EXPECT_EQ(h->Ipv6Address(), c.ipv6 ? v6 : Ip6Address());
    EXPECT_EQ(h->HostName(), "dual.example");
  }
}

TEST_F(Ipv6EntryTest, AHostNameThatIsAnIpv6AddressIsNotLookedUp) {
  HostEntry e;
  e.byHostName = true;
  e.hostName = "2001:db8::7";
  HostRecord* h = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr, &h), kEntryOk);
  EXPECT_TRUE(h->IsIpv6());
  EXPECT_EQ(h->Ipv6Address(), V6("2001:db8::7"));
  // The host name keeps the typed text even though it was read as an address.
  EXPECT_EQ(h->HostName(), "2001:db8::7");
}

TEST_F(Ipv6EntryTest, RangesStayInOneSlash64AndHoldAtMost65535) {
  // Both ends belong to the range. From fffe to 1:1 are four addresses, fffe, ffff, 1:0 and 1:1,
  // so the count carries into the next field; from 1 to 1:0 are 65536, one more than a group
  // holds. Two equal ends are refused as a bad address.
  struct Case {
    const char* first;
    const char* last;
    int result;
    int made;
    const char* lowest;
  } cases[] = {
      {"2001:db8::1", "2001:db8::4", kEntryOk, 4, "2001:db8::1"},
      {"2001:db8::4", "2001:db8::1", kEntryOk, 4, "2001:db8::1"},  // either order, lowest first
      {"2001:db8::fffe", "2001:db8::1:1", kEntryOk, 4, "2001:db8::fffe"},
      {"2001:db8::1", "2001:db8::1", kEntryBadAddress, 0, nullptr},
      {"2001:db8::1", "2001:db8:0:1::1", kEntryBadAddress, 0, nullptr},  // another /64
      {"2001:db8::1", "2001:db8::1:0", kEntryTooMany, 0, nullptr},       // 65536 addresses
      {"2001:db8::1", "2001:db8::1:0:0", kEntryTooMany, 0, nullptr},
  };
  for (const auto& c : cases) {
    ClearHosts(0);
    HostEntry e;
    e.name = "lab";
    e.interval = 10;  // raised to 50 with one warning for the range
    // Starts at -1 so that a refused range must store 0 itself.
    int made = -1;
    std::vector<std::string> warnings;
    EXPECT_EQ(AddHostRange6(0, V6(c.first), V6(c.last), e, &made, &warnings), c.result) << c.first << " " << c.last;
    EXPECT_EQ(made, c.made) << c.first;
    EXPECT_EQ(Hosts(), c.made) << c.first;
    if (c.lowest == nullptr) continue;
    EXPECT_EQ(warnings.size(), 1u);
    for (int i = 0; i < c.made; ++i) {
      HostRecord* h = SlotHost(i);
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(h->IsIpv6());
      EXPECT_EQ(h->interval.load(), 50u);
      EXPECT_EQ(h->name, "lab");
      if (i == 0) {
        EXPECT_EQ(HostAddressText(*h), c.lowest);
      }
    }
  }
  // The largest range: 65535 addresses.
  ClearHosts(0);
  int made = 0;
  EXPECT_EQ(AddHostRange6(0, V6("2001:db8::1"), V6("2001:db8::ffff"), HostEntry{}, &made), kEntryOk);
  EXPECT_EQ(made, 65535);
  // Slot i holds the address ending in i + 1, so slot 65534 ends in 65535, which is ffff.
  EXPECT_EQ(HostAddressText(*SlotHost(65534)), "2001:db8::ffff");
}

TEST_F(Ipv6EntryTest, TheAddressColumnSortsIpv6AfterIpv4Numerically) {
  const char* added[] = {"2001:db8::10", "10.0.0.2", "2001:db8::9", "2001:db8:0:1::1", "10.0.0.1"};
  for (const char* text : added) {
    HostEntry e;
    Ip6Address a;
    // The parser decides the family: dotted text is refused as IPv6 and falls through to the IPv4
    // branch.
    if (ParseIpv6Address(text, a)) {
      e.ipv6 = true;
      e.ipv6Address = a;
    } else {
      ASSERT_TRUE(ParseDottedAddress(text, e.ipAddress));
    }
    ASSERT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr), kEntryOk);
  }
  // The rows are rebuilt from the slots first, because the sort and the loop after it go by row.
  ReloadRows();
  HostListSort sort;
  ASSERT_TRUE(SortByColumn(sort, 1));
  std::vector<std::string> order;
  for (uint32_t r = 0; r < RowCount; ++r) order.push_back(HostAddressText(*HostAtRow(r)));
  // Fields are hex, so ::9 comes before ::10, which is 16; as text it would come after.
  // 2001:db8:0:1::1 is last because its upper half is larger.
  const std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "2001:db8::9", "2001:db8::10", "2001:db8:0:1::1"};
  EXPECT_EQ(order, expected);  // the first click sorts ascending
}

// The probe worker and the receiver read the IPv6 address while the name resolver
// changes it: a read gives the old address or the new one, never half of each.
TEST(Ipv6Address, ARecordsAddressIsNeverReadTorn) {
  HostRecord h;
  // The two addresses differ in both 64-bit halves, so a mix of old and new halves equals neither
  // of them.
  const Ip6Address a = Ip6Address::FromHalves(0x20010db800000000ull, 1);
  const Ip6Address b = Ip6Address::FromHalves(0x20010db8ffffffffull, 0xffffffffffffffffull);
  // Set before the writer starts, so the reader cannot see the record's initial address and count
  // it as torn.
  h.SetIpv6Address(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds write b and odd ones a; the last round, 199999, is odd, so a remains at the end.
    for (int i = 0; i < 200000; ++i) h.SetIpv6Address(i % 2 == 0 ? b : a);
    done = true;
  });
  uint64_t reads = 0, torn = 0;
  while (!done.load()) {
    const Ip6Address seen = h.Ipv6Address();
    torn += seen != a && seen != b;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0u) << "of " << reads << " reads";
  EXPECT_EQ(h.Ipv6Address(), a);  // the last write
}

}  // namespace
}  // namespace hw
