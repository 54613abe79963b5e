// Shares of the host list across machines: the K/N text, the hash's stability and
// spread, how few hosts move when a machine joins, and the flag the probe pass obeys.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostShare.h"
#include "core/Settings.h"

namespace hw {
namespace {

std::string Key(uint32_t i) {
  return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
}

TEST(HostShareTest, TheTextIsShareKOfN) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t k, n;
  } cases[] = {{"1/1", true, 1, 1},  {"2/3", true, 2, 3},  {"1000/1000", true, 1000, 1000}, {"0/3", false, 0, 0},
               {"4/3", false, 0, 0}, {"1/0", false, 0, 0}, {"1/1001", false, 0, 0},         {"1", false, 0, 0},
               {"/3", false, 0, 0},  {"1/", false, 0, 0},  {"-1/3", false, 0, 0},           {"1/3 ", false, 0, 0}};
  for (const Case& c : cases) {
    uint16_t k = 0, n = 0;
    std::string why;
    EXPECT_EQ(ParseHostShare(c.text, &k, &n, &why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(k, c.k);
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(HostShareText(k, n), c.text);
    } else {
      EXPECT_NE(why.find("hostShare must be K/N"), std::string::npos) << c.text;
    }
  }
}

TEST(HostShareTest, TheSplitIsTheSameOnEveryMachineAndBuild) {
  // Machines of different builds must agree: these are the shares this hash gives,
  // and a change to it would reshuffle every installation's hosts.
  struct Case {
    const char* key;
    uint32_t share;
  } cases[] = {{"10.0.0.1", 2}, {"10.0.0.2", 3}, {"192.168.1.10", 1}, {"www.example.net", 1}, {"Zürich", 3}};
  for (const Case& c : cases) EXPECT_EQ(ShareOfKey(c.key, 3), c.share) << c.key;
  for (uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(ShareOfKey(Key(i), 1), 1u);
}

TEST(HostShareTest, SharesAreEvenAndAFourthMachineTakesAboutAQuarter) {
  const uint32_t hosts = 30000;
  uint32_t per[4] = {};
  uint32_t moved = 0;
  for (uint32_t i = 0; i < hosts; ++i) {
    uint32_t three = ShareOfKey(Key(i), 3), four = ShareOfKey(Key(i), 4);
    ASSERT_GE(three, 1u);
    ASSERT_LE(three, 3u);
    ++per[three];
    if (three != four) {
      ++moved;
      // Rendezvous hashing: a host only ever moves to the new machine.
      EXPECT_EQ(four, 4u) << Key(i);
    }
  }
  for (int s = 1; s <= 3; ++s) {
    EXPECT_GT(per[s], hosts * 31 / 100) << "share " << s;
    EXPECT_LT(per[s], hosts * 36 / 100) << "share " << s;
  }
  EXPECT_GT(moved, hosts * 22 / 100);
  EXPECT_LT(moved, hosts * 28 / 100);
}

class HostShareTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    currentSettings = std::make_unique<Settings>();
    for (uint32_t i = 0; i < 600; ++i) {
      HostRecord* h = AppendHost();
      h->ipAddress = htonl(0x0A000000u + i);
    }
    HostRecord* named = AppendHost();
    named->byHostName = 1;
    named->SetHostName("db.example.net");
  }
  void TearDown() override {
    DestroyGroups();
    currentSettings.reset();
  }
};

TEST_F(HostShareTableTest, EachHostIsProbedByExactlyOneOfTheMachines) {
  std::vector<int> probedBy(RowCount, 0);
  for (uint16_t k = 1; k <= 3; ++k) {
    currentSettings->hostShareIndex = k;
    currentSettings->hostShareCount = 3;
    uint32_t others = ApplyHostShares();
    uint32_t mine = 0;
    ForEachListedHost([&](uint32_t row, HostRecord& h) {
      const bool other = (h.flags.load() & kHostFlagOtherShare) != 0;
      EXPECT_EQ(other, InOtherShare(h));
      EXPECT_FALSE(h.IsDeleted());
      if (!other) {
        ++probedBy[row];
        ++mine;
        EXPECT_EQ(HostShareOf(h), k);
      }
    });
    EXPECT_EQ(mine + others, RowCount);
  }
  for (uint32_t r = 0; r < RowCount; ++r) EXPECT_EQ(probedBy[r], 1) << "row " << r;
  // The host watched by name is split by its name, not by its unresolved address.
  EXPECT_EQ(HostShareOf(*HostAtRow(RowCount - 1)), ShareOfKey("db.example.net", 3));
  // Back to one machine: every flag is cleared and the stored options never changed.
  currentSettings->hostShareIndex = 1;
  currentSettings->hostShareCount = 1;
  EXPECT_EQ(ApplyHostShares(), 0u);
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    EXPECT_EQ(h.flags.load() & kHostFlagOtherShare, 0u);
    EXPECT_EQ(h.options.load(), 0u);
  });
}

}  // namespace
}  // namespace hw
