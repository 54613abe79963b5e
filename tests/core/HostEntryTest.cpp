/*
 * Checks how typed host entries become host records: an address is parsed, the entry is checked,
 * and a record is added, edited or refused. Make creates group 0 and must run before a test adds
 * hosts; the group is global, so the fixture destroys it after each of its tests. Numbers out of
 * range are stored at the nearest bound with a warning, whereas a bad destination or a full table
 * returns an error code and adds nothing.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"

namespace hw {
namespace {

// Gives the address in network byte order. A bad text fails the test but does not stop it.
uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseDottedAddress(text, a)) << text;
  return a;
}

class HostEntryTest : public ::testing::Test {
 protected:
  // A failed ASSERT in a helper leaves only the helper, so the calling test would run on without a
  // group.
  void Make(int capacity) { ASSERT_EQ(CreateGroup(capacity), 0); }
  void TearDown() override { DestroyGroups(); }
  // Stands in as the resolver wherever a lookup must not happen; being called at all fails the
  // test.
  static uint32_t NoLookup(const std::string& name) {
    ADD_FAILURE() << "looked up " << name;
    return 0;
  }
};

TEST(DottedAddress, ParsesOnlyFourDecimalNumbers) {
  struct Case {
    // Four decimal numbers are not enough: a leading zero is refused, as in 010 or 00, though 0
    // and 10 pass, and so is 255.255.255.255. Blanks before or after the address are not skipped.
    const char* text;
    bool ok;
  } cases[] = {{"192.0.2.1", true},  {"0.0.0.0", true},      {"255.255.255.255", false}, {"256.1.1.1", false},
               {"1.2.3", false},     {"1.2.3.4.5", false},   {"1.2.3.4 ", false},        {"a.b.c.d", false},
               {"", false},          {"10.0.0.0001", false}, {"1..2.3", false},          {"010.0.0.1", false},
               {"10.0.0.00", false}, {"0x7f000001", false},  {"2130706433", false},      {"127.1", false},
               {" 1.2.3.4", false},  {"10.0.0.0", true},     {"10.0.0.10", true}};
  for (const auto& c : cases) {
    uint32_t a = 0;
    EXPECT_EQ(ParseDottedAddress(c.text, a), c.ok) << c.text;
  }
  EXPECT_EQ(DottedAddress(Ip("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(Ip("10.1.2.3"), htonl(0x0A010203));
}

TEST_F(HostEntryTest, AddWritesTheFieldsWithTheIntervalRaisedTo50) {
  Make(kHostCapacity);
  struct Case {
    // 49 is the last value raised and 50 the first kept. Each round adds one more host with the
    // same address, so duplicates are accepted.
    uint32_t typed, stored;
  } cases[] = {{10, 50}, {0, 50}, {49, 50}, {50, 50}, {1000, 1000}};
  for (const auto& c : cases) {
    HostEntry e;
    e.ipAddress = Ip("192.0.2.7");
    e.interval = c.typed;
    e.timeout = 0;  // taken as typed
    e.name = "Router 1";
    e.mailGroupId = 3;
    HostRecord* h = nullptr;
    std::vector<std::string> warnings;
    ASSERT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr, &h, &warnings), kEntryOk);
    EXPECT_EQ(h->interval, c.stored);
    // A raised interval is told of, naming the host.
    std::vector<std::string> told;
    // Stays empty for 50 and 1000, so the comparison also proves that a valid interval gives no
    // warning.
    if (c.typed != c.stored)
      told.push_back("host \"Router 1\" (192.0.2.7): interval " + std::to_string(c.typed) +
                     " is out of range (at least 50); 50 is used");
    EXPECT_EQ(warnings, told);
    EXPECT_EQ(h->timeout, 0u);
    EXPECT_EQ(h->name, "Router 1");
    EXPECT_EQ(h->mailGroupId, 3);
    EXPECT_EQ(h->byHostName.load(), 0);
    EXPECT_EQ(h->ipAddress.load(), Ip("192.0.2.7"));
  }
}

TEST_F(HostEntryTest, APacketSizeOutOfItsBoundsGetsTheNearestAndIsToldOf) {
  Make(kHostCapacity);
  struct Case {
    uint32_t typed, stored;
  } cases[] = {{0, 12}, {11, 12}, {12, 12}, {65500, 65500}, {65501, 65500}};
  for (const auto& c : cases) {
    HostEntry e;
    e.ipAddress = Ip("192.0.2.8");
    e.packetSize = c.typed;
    std::vector<std::string> warnings;
    int made = 0;
    // The range makes two hosts with the same bad size, yet one warning is expected, naming the
    // lowest address.
    ASSERT_EQ(AddHostRange(0, Ip("192.0.2.8"), Ip("192.0.2.9"), e, &made, &warnings), kEntryOk);
    ASSERT_EQ(made, 2);
    // Hosts of earlier rounds stay in the group, so the last row is read to reach one made in this
    // round.
    EXPECT_EQ(HostAtRow(RowCount - 1)->packetSize, c.stored);
    EXPECT_EQ(warnings.size(), c.typed == c.stored ? 0u : 1u) << c.typed;
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0], "host (192.0.2.8): packet size " + std::to_string(c.typed) +
                                 " is out of range (12 to 65500); " + std::to_string(c.stored) + " is used");
    }
  }
}

TEST_F(HostEntryTest, DestinationChecksGiveTheDialogsMessages) {
  Make(kHostCapacity);
  HostEntry empty;  // address field left empty
  EXPECT_EQ(ApplyHostEntry(0, empty, NoLookup, nullptr), kEntryBadAddress);
  EXPECT_STREQ(HostEntryMessage(kEntryBadAddress), "error ip address !");
  HostEntry name;
  name.byHostName = true;
  name.hostName = "no-such-host.invalid";
  // A resolver result of 0 means the name was not found, which gives the host name error and not
  // the address error.
  EXPECT_EQ(ApplyHostEntry(
                0, name, [](const std::string&) { return 0u; }, nullptr),
            kEntryBadHostName);
  EXPECT_STREQ(HostEntryMessage(kEntryBadHostName), "error hostname !");
  EXPECT_EQ(hostGroups[0]->count.load(), 0);  // refusals create nothing

  // A dotted address typed as host name is used without a lookup and kept as the name.
  HostEntry dotted;
  dotted.byHostName = true;
  dotted.hostName = "192.0.2.1";
  HostRecord* h = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, dotted, NoLookup, nullptr, &h), kEntryOk);
  EXPECT_EQ(h->ipAddress.load(), Ip("192.0.2.1"));
  EXPECT_EQ(h->HostName(), "192.0.2.1");
  EXPECT_EQ(h->byHostName.load(), 1);

  HostEntry looked;
  looked.byHostName = true;
  looked.hostName = "gateway.test";
  // The resolver answers for this exact name only, so the stored address shows that the typed name
  // was passed on unchanged.
  ASSERT_EQ(ApplyHostEntry(
                0, looked, [](const std::string& n) { return n == "gateway.test" ? Ip("10.9.8.7") : 0u; }, nullptr, &h),
            kEntryOk);
  EXPECT_EQ(h->ipAddress.load(), Ip("10.9.8.7"));
}

TEST_F(HostEntryTest, AddToAFullTableSaysAddIpError) {
  Make(1);
  HostEntry e;
  e.ipAddress = Ip("192.0.2.1");
  EXPECT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr), kEntryOk);
  // The same entry fails now because the single slot is taken, not because the address repeats.
  EXPECT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr), kEntryAddFailed);
  EXPECT_STREQ(HostEntryMessage(kEntryAddFailed), "add ip error !");
}

TEST_F(HostEntryTest, EditingKeepsStatisticsAndEmptiesTheNameOfAnAddressHost) {
  Make(kHostCapacity);
  HostEntry e;
  e.byHostName = true;
  e.hostName = "192.0.2.1";
  HostRecord* h = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, e, NoLookup, nullptr, &h), kEntryOk);
  // Values a new record would not have, so that a reset or a replaced record would show after the
  // edit.
  h->sentCount = 9;
  h->rttMax = 40;
  HostEntry edit;
  edit.ipAddress = Ip("192.0.2.2");
  HostRecord* edited = nullptr;
  // Passing an existing record makes this an edit: the same record comes back and the count stays
  // at 1.
  ASSERT_EQ(ApplyHostEntry(0, edit, NoLookup, h, &edited), kEntryOk);
  EXPECT_EQ(edited, h);
  EXPECT_EQ(hostGroups[0]->count.load(), 1);
  EXPECT_EQ(h->sentCount.load(), 9u);
  EXPECT_EQ(h->rttMax, 40u);
  EXPECT_EQ(h->HostName(), "");
  EXPECT_EQ(h->byHostName.load(), 0);
}

TEST_F(HostEntryTest, RangesCoverEveryAddressLowestFirst) {
  Make(kHostCapacity);
  struct Case {
    const char *first, *last, *lowest, *highest;
    // The first case gives its ends in reverse. The second crosses an octet: 250 to 255 are 6
    // addresses and 0 to 5 are 6 more, 12 in all.
    int count;
  } cases[] = {
      {"10.0.0.10", "10.0.0.1", "10.0.0.1", "10.0.0.10", 10},
      {"10.0.0.250", "10.0.1.5", "10.0.0.250", "10.0.1.5", 12},
  };
  for (const auto& c : cases) {
    ClearHosts(0);
    HostEntry e;
    e.interval = 20;
    e.packetSize = 100;
    e.name = "lab";
    int created = 0;
    ASSERT_EQ(AddHostRange(0, Ip(c.first), Ip(c.last), e, &created), kEntryOk);
    EXPECT_EQ(created, c.count);
    HostGroup& g = *hostGroups[0];
    ASSERT_EQ(g.count.load(), c.count);
    EXPECT_EQ(g.Slot(0)->ipAddress.load(), Ip(c.lowest));
    EXPECT_EQ(g.Slot(c.count - 1)->ipAddress.load(), Ip(c.highest));
    for (int i = 1; i < c.count; ++i) {
      // The addresses are converted before adding 1, because in network order on a little-endian
      // machine the step would change the first octet.
      EXPECT_EQ(ntohl(g.Slot(i)->ipAddress.load()), ntohl(g.Slot(i - 1)->ipAddress.load()) + 1);
      EXPECT_EQ(g.Slot(i)->interval, 50u);
      EXPECT_EQ(g.Slot(i)->packetSize, 100u);
      EXPECT_EQ(g.Slot(i)->name, "lab");
    }
  }
  // Starting at -1 shows that a refusal also writes the count, as 0. Equal ends are not accepted
  // as a range of one.
  int created = -1;
  EXPECT_EQ(AddHostRange(0, Ip("10.0.0.1"), Ip("10.0.0.1"), HostEntry{}, &created), kEntryBadAddress);
  EXPECT_EQ(created, 0);
}

TEST_F(HostEntryTest, RangeLargerThanTheFreeSlotsIsRefused) {
  Make(5);
  int created = 0;
  // Six addresses do not fit five slots, and the range is refused whole instead of filling what is
  // free. Five then fit exactly.
  EXPECT_EQ(AddHostRange(0, Ip("10.0.0.1"), Ip("10.0.0.6"), HostEntry{}, &created), kEntryTooMany);
  EXPECT_STREQ(HostEntryMessage(kEntryTooMany), "Too many ip address !");
  EXPECT_EQ(hostGroups[0]->count.load(), 0);
  EXPECT_EQ(AddHostRange(0, Ip("10.0.0.1"), Ip("10.0.0.5"), HostEntry{}, &created), kEntryOk);
  EXPECT_EQ(created, 5);
}

}  // namespace
}  // namespace hw
