/*
 * Tests the row order laid over the host slots: deleting, moving, suspending, reloading, sorting
 * and undoing a delete. RowToSlot and RowCount hold the order while each record also stores its
 * own row, so every change has to keep the two in step; ExpectConsistent compares them. Hosts get
 * names that tell where they started, which lets a test state the expected order as a list of
 * names. The global hostsChanged is cleared just before a watched step, so that a true value can
 * only come from that step.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/HostAlerting.h"
#include "core/HostList.h"

namespace hw {
namespace {

// Resets hostsChanged both before and after a test, because the flag is a global that outlives the
// group.
class HostListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    hostsChanged = false;
  }
  void TearDown() override {
    DestroyGroups();
    hostsChanged = false;
  }

  // Hosts named by their row at the start: "h0", "h1", ...
  static void AddHosts(int n) {
    for (int i = 0; i < n; ++i) {
      HostRecord* h = AppendHost();
      // A failed ASSERT returns from this helper only; the calling test goes on with fewer hosts.
      ASSERT_NE(h, nullptr);
      h->name = "h" + std::to_string(i);
      // Addresses are stored in network byte order: i = 2 gives 10.0.0.2.
      h->ipAddress = htonl(0x0A000000u + static_cast<uint32_t>(i));
    }
  }

  // The names of the listed hosts in row order.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    ForEachListedHost([&](uint32_t, HostRecord& h) { names.push_back(h.name); });
    return names;
  }

  // Every listed host knows its row, and no deleted host has one.
  static void ExpectConsistent() {
    // Holds slots, not rows: insert reports false in second when an earlier row already named the
    // same slot.
    std::set<uint32_t> listed;
    for (uint32_t r = 0; r < RowCount; ++r) {
      HostRecord* h = HostAtRow(r);
      ASSERT_NE(h, nullptr) << r;
      EXPECT_FALSE(h->IsDeleted()) << r;
      EXPECT_EQ(h->row, static_cast<int32_t>(r));
      EXPECT_TRUE(listed.insert(RowToSlot[r]).second) << "slot listed twice: " << RowToSlot[r];
    }
    HostGroup& g = *hostGroups[0];
    // The second pass goes by slot, since a live host that no row points at cannot be noticed
    // while walking the rows.
    for (uint32_t s = 0; s < g.count; ++s) {
      HostRecord* h = g.Slot(s);
      if (h->IsDeleted()) {
        EXPECT_EQ(h->row, -1);
        EXPECT_EQ(listed.count(s), 0u);
      } else {
        EXPECT_EQ(listed.count(s), 1u) << "live host without a row: slot " << s;
      }
    }
  }
};

TEST_F(HostListTest, DeletesScatteredSetsTheLastRowAndEverything) {
  // Ranges include both ends and count rows as they stand before the delete: {1,1}, {3,4}, {6,6}
  // take h1, h3, h4 and h6 out of seven.
  struct Case {
    const char* what;
    std::vector<RowRange> ranges;
    std::vector<std::string> left;
  } cases[] = {
      {"scattered", {{1, 1}, {3, 4}, {6, 6}}, {"h0", "h2", "h5"}},
      {"out of order and overlapping", {{4, 6}, {0, 0}, {5, 5}}, {"h1", "h2", "h3"}},
      {"the last row", {{6, 6}}, {"h0", "h1", "h2", "h3", "h4", "h5"}},
      {"everything", {{0, 6}}, {}},
      {"past the rows", {{7, 100}}, {"h0", "h1", "h2", "h3", "h4", "h5", "h6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearHosts(0);
    AddHosts(7);
    hostsChanged = false;
    uint32_t removed = DeleteRows(c.ranges);
    EXPECT_EQ(Names(), c.left);
    // Overlapping rows count once: {4,6}, {0,0}, {5,5} name five rows but remove four, 7 - 3.
    EXPECT_EQ(removed, 7 - c.left.size());
    // A range wholly past the rows removes nothing and must leave the flag false.
    EXPECT_EQ(hostsChanged, removed > 0);
    // Hosts never sent to can be answered by nobody: their slots are free at once.
    EXPECT_EQ(FreeSlots(0), static_cast<int>(kHostCapacity - c.left.size()));
    ExpectConsistent();
  }
}

TEST_F(HostListTest, MovesExchangeNeighboursAndStopAtTheEdges) {
  AddHosts(3);
  hostsChanged = false;
  // A move returns the host's new row, or -1 when there is no neighbour to change places with; row
  // 3 does not exist in a list of three.
  EXPECT_EQ(MoveRowUp(0), -1);
  EXPECT_EQ(MoveRowDown(2), -1);
  EXPECT_EQ(MoveRowDown(3), -1);
  EXPECT_FALSE(hostsChanged);
  EXPECT_EQ(MoveRowDown(0), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"h1", "h0", "h2"}));
  EXPECT_TRUE(hostsChanged);
  // From h1, h0, h2, moving row 2 up exchanges h2 with h0 and leaves h1 where it is.
  EXPECT_EQ(MoveRowUp(2), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"h1", "h2", "h0"}));
  ExpectConsistent();

  // After the last row is deleted, the new last row cannot move down.
  RowRange last{2, 2};
  DeleteRows({&last, 1});
  hostsChanged = false;
  EXPECT_EQ(MoveRowDown(1), -1);
  EXPECT_FALSE(hostsChanged);
}

TEST_F(HostListTest, SuspendAndResumeSetTheOptionBit) {
  AddHosts(4);
  RowRange some[] = {{1, 2}};
  EXPECT_EQ(SetSuspended(some, true), 2u);
  EXPECT_TRUE(hostsChanged);
  EXPECT_EQ(HostAtRow(0)->options & kHostOptionSuspended, 0u);
  EXPECT_NE(HostAtRow(1)->options & kHostOptionSuspended, 0u);
  EXPECT_NE(HostAtRow(2)->options & kHostOptionSuspended, 0u);
  RowRange one[] = {{2, 2}};
  SetSuspended(one, false);
  EXPECT_EQ(HostAtRow(2)->options & kHostOptionSuspended, 0u);
  EXPECT_NE(HostAtRow(1)->options & kHostOptionSuspended, 0u);
  hostsChanged = false;
  RowRange none[] = {{9, 9}};
  // Rows beyond the list are skipped, so the count is 0 and nothing is marked as changed.
  EXPECT_EQ(SetSuspended(none, true), 0u);
  EXPECT_FALSE(hostsChanged);
}

TEST_F(HostListTest, ReloadListsEveryLiveSlotInSlotOrderWithoutGaps) {
  AddHosts(6);
  RowRange gone[] = {{1, 1}, {4, 4}};
  DeleteRows(gone);
  MoveRowDown(0);  // the row order is not the slot order any more
  // Import & Append adds after the existing slots; the reload lists them all.
  HostRecord* appended = AppendHost();
  appended->name = "appended";
  // Four hosts are left of six, and the appended one makes five. The reload drops the moved order
  // h2, h0, h3, h5 and goes back to the order of the slots.
  EXPECT_EQ(ReloadRows(), 5u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"h0", "h2", "h3", "h5", "appended"}));
  ExpectConsistent();
  ClearHosts(0);
  EXPECT_EQ(ReloadRows(), 0u);
  EXPECT_EQ(ListedHostCount(), 0u);
}

// Sets up hosts with the given values of one column and returns them by name.
struct SortCase {
  const char* what;
  int column;
  std::vector<std::string> ascending;  // names in ascending order
};

// Gives the hosts their names only; the test sets the column's value afterwards, finding each host
// by that name.
void Fill(const SortCase& c) {
  // Added in reverse, so an unsorted list is never already right.
  for (auto it = c.ascending.rbegin(); it != c.ascending.rend(); ++it) {
    HostRecord* h = AppendHost();
    h->name = *it;
  }
}

// Returns null when no listed host has the name. With duplicates the last row wins, as the walk
// does not stop at a match.
HostRecord* Named(const std::string& name) {
  HostRecord* found = nullptr;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (h.name == name) found = &h;
  });
  return found;
}

TEST_F(HostListTest, SortsEachColumnBothWays) {
  // Each name spells out the value its host gets in the switch below, so the list of names is also
  // the expected order.
  std::vector<SortCase> cases = {
      {"names: bytes unsigned, a prefix first", 0, {"Ab", "Abc", "ab", "\xC3\xA9t\xC3\xA9"}},
      {"addresses in host order, then host name", 1, {"10.0.0.9", "10.0.0.10 a", "10.0.0.10 b", "192.0.2.1"}},
      {"probe result", 2, {"none", "reply", "timeout", "ttl"}},
      {"ttl", 3, {"t1", "t64", "t255"}},
      {"statistics as text", 4, {"100", "20", "3"}},
      {"sent counts near 2^31 and 2^32", 5, {"s0", "s2^31-1", "s2^31+1", "s2^32-1"}},
      {"received counts", 6, {"r0", "r2^31+5", "r2^32-1"}},
      {"loss rate", 7, {"0", "12.5", "99.99", "100"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearHosts(0);
    Fill(c);
    for (const std::string& n : c.ascending) {
      HostRecord* h = Named(n);
      ASSERT_NE(h, nullptr);
      switch (c.column) {
        case 1: {
          uint32_t a = 0;
          size_t blank = n.find(' ');
          std::string dotted = n.substr(0, blank);
          ASSERT_EQ(inet_pton(AF_INET, dotted.c_str(), &a), 1);
          h->ipAddress = a;
          h->SetHostName(blank == std::string::npos ? "" : n.substr(blank + 1));
          break;
        }
        case 2:
          h->probeResult = n == "none"      ? kProbeNone
                           : n == "reply"   ? kProbeReply
                           : n == "timeout" ? kProbeTimedOut
                                            : kProbeTtlExpired;
          break;
        case 3:
          h->replyTtl = static_cast<uint8_t>(std::stoi(n.substr(1)));
          break;
        case 4:
          // Compared as text, "100ms" comes before "20ms" and "20ms" before "3ms", the reverse of
          // their numeric order.
          h->statsText = n + "ms /" + n + "ms /" + n + "ms /" + n + "ms";
          break;
        case 5:
        case 6: {
          // Values on both sides of 2^31 show an unsigned comparison: read as signed, 0x80000001
          // would sort before 0.
          uint32_t v = n == "s0" || n == "r0" ? 0u
                       : n == "s2^31-1"       ? 0x7FFFFFFFu
                       : n == "s2^31+1"       ? 0x80000001u
                       : n == "r2^31+5"       ? 0x80000005u
                                              : 0xFFFFFFFFu;
          (c.column == 5 ? h->sentCount : h->recvCount) = v;
          break;
        }
        case 7:
          h->lostRate = std::stof(n);
          break;
      }
    }
    // A fresh sort state per case makes the first call ascending and the second descending. The
    // values within a case are distinct, so the second order is the exact reverse.
    HostListSort sort;
    ASSERT_TRUE(SortByColumn(sort, c.column));
    EXPECT_EQ(Names(), c.ascending);
    ExpectConsistent();
    ASSERT_TRUE(SortByColumn(sort, c.column));
    EXPECT_EQ(Names(), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
    ExpectConsistent();
  }
}

TEST_F(HostListTest, DirectionsAreKeptPerColumnAndSortingChangesNothingSaved) {
  AddHosts(5);
  HostRecord* b = HostAtRow(1);
  HostRecord* d = HostAtRow(3);
  b->flags |= kHostFlagSelected;
  d->flags |= kHostFlagSelected;
  hostsChanged = false;
  HostListSort sort;
  // Counts as the rate column's first click, so the later sort by 7 is its second, even with two
  // name sorts in between.
  SortByColumn(sort, 7);  // every rate equal: any order
  SortByColumn(sort, 0);  // names ascending
  EXPECT_EQ(Names().front(), "h0");
  SortByColumn(sort, 0);  // names descending
  EXPECT_EQ(Names().front(), "h4");
  SortByColumn(sort, 7);  // the rate column's second click: descending
  EXPECT_EQ(sort.sortAscending[7], 0);
  EXPECT_FALSE(hostsChanged);
  // The columns run from 0 to 7, so 8 is refused.
  EXPECT_FALSE(SortByColumn(sort, 8));
  // The same hosts are still the marked ones, wherever they are now.
  std::vector<std::string> marked;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (h.flags & kHostFlagSelected) marked.push_back(h.name);
  });
  // Equal rates leave the row order open, so the names are sorted before they are compared.
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, (std::vector<std::string>{"h1", "h3"}));
}

TEST_F(HostListTest, RatesWithinOneTenThousandthCompareEqual) {
  HostRecord* a = AppendHost();
  HostRecord* b = AppendHost();
  // These differ by 0.00003 and count as equal; 12.51 below differs by about 0.01 and does not.
  a->lostRate = 12.50001f;
  b->lostRate = 12.50004f;
  EXPECT_EQ(CompareHosts(*a, *b, 7), 0);
  b->lostRate = 12.51f;
  EXPECT_EQ(CompareHosts(*a, *b, 7), -1);
  EXPECT_EQ(CompareHosts(*b, *a, 7), 1);
}

TEST_F(HostListTest, RestoreRowsBringsBackADeleteOnlyWhileNothingElseChanged) {
  AddHosts(5);
  const auto all = Names();
  RowsBefore before;
  // The rows must be saved before the delete, as the undo works from this copy.
  SaveRows(before);
  RowRange block{1, 3};
  ASSERT_EQ(DeleteRows({&block, 1}), 3u);
  ASSERT_TRUE(RestoreRows(before));
  EXPECT_EQ(Names(), all);
  ExpectConsistent();
  EXPECT_EQ(FreeSlots(0), static_cast<int>(kHostCapacity - 5));

  // A host added after the delete: the rows of before are no longer the whole list.
  SaveRows(before);
  ASSERT_EQ(DeleteRows({&block, 1}), 3u);
  // Five rows less three plus this one make three; the refused restore must leave those three as
  // they are.
  ASSERT_NE(AppendHost(), nullptr);
  EXPECT_FALSE(RestoreRows(before));
  EXPECT_EQ(RowCount, 3u);
  ExpectConsistent();
}

// Deleting a parent leaves its children without one; the undo gives it back.
TEST_F(HostListTest, RestoreRowsGivesTheChildrenOfARestoredParentTheirParent) {
  AddHosts(4);
  HostRecord* router = HostAtRow(0);
  HostRecord* other = HostAtRow(1);
  HostRecord* child = HostAtRow(2);
  HostRecord* moved = HostAtRow(3);
  // A child refers to its parent by identity, not by pointer, and an empty identity means no
  // parent.
  child->alerting.parent = HostIdentity(*router);
  moved->alerting.parent = HostIdentity(*router);
  RowsBefore before;
  SaveRows(before);
  RowRange first{0, 0};
  ASSERT_EQ(DeleteRows({&first, 1}), 1u);
  EXPECT_TRUE(child->alerting.parent.empty());
  EXPECT_TRUE(moved->alerting.parent.empty());
  // The undo fills in a parent only where the delete left none, so this newer choice has to
  // survive it.
  moved->alerting.parent = HostIdentity(*other);  // given another one meanwhile
  ASSERT_TRUE(RestoreRows(before));
  EXPECT_EQ(child->alerting.parent, HostIdentity(*router));
  EXPECT_EQ(moved->alerting.parent, HostIdentity(*other));
  EXPECT_TRUE(other->alerting.parent.empty());
}

}  // namespace
}  // namespace hw
