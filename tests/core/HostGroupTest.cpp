/*
 * Checks a group's host table, the global row list beside it and the delayed freeing of cleared
 * records. AddHost fills a slot and appends a row; ClearHosts empties both. Cleared records stay
 * retired while a reader that entered earlier is inside its ReadScope, and ReclaimRetired frees
 * them afterwards. The group and the rows are globals, so a test must leave no group behind: the
 * fixture destroys its own, and the capacity test, which runs without the fixture, does so itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/HostGroup.h"

namespace hw {
namespace {

class HostGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateGroup(kHostCapacity), 0); }
  void TearDown() override { DestroyGroups(); }
  HostGroup& group() { return *hostGroups[0]; }
};

TEST_F(HostGroupTest, NewGroupIsPausedEmptyAndTheOnlyOne) {
  EXPECT_EQ(group().capacity, 65535);
  EXPECT_EQ(group().paused.load(), 1);
  EXPECT_EQ(group().count.load(), 0);
  EXPECT_EQ(group().window.load(), nullptr);
  EXPECT_EQ(group().Slot(0), nullptr);
  EXPECT_EQ(CreateGroup(10), -2);
  EXPECT_EQ(FreeSlots(0), 65535);
}

TEST(HostGroupCapacity, CapacityBelowOneIsRaisedToOne) {
  // No fixture here: with a group already made, CreateGroup would return -2 instead of building
  // the one-slot table.
  ASSERT_EQ(CreateGroup(0), 0);
  EXPECT_EQ(hostGroups[0]->capacity, 1);
  EXPECT_NE(AddHost(0), nullptr);
  EXPECT_EQ(AddHost(0), nullptr);
  DestroyGroups();
}

TEST_F(HostGroupTest, NewRecordHasItsInitialValues) {
  HostRecord* r = AddHost(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rttMin, 0xFFFFFFFFu);
  EXPECT_EQ(r->eventState, 1);
  EXPECT_EQ(r->reportedState, 0);
  EXPECT_EQ(r->interval, 1000u);
  EXPECT_EQ(r->timeout, 2000u);
  EXPECT_EQ(r->packetSize, 12u);
  EXPECT_EQ(r->highPriority, 1);
  EXPECT_EQ(r->notifyDown, 1);
  EXPECT_EQ(r->notifyUp, 1);
  EXPECT_EQ(r->ipAddress.load(), 0u);
  EXPECT_EQ(r->sentCount.load(), 0u);
  EXPECT_EQ(r->pendingSince.load(), 0u);
  EXPECT_EQ(r->flags.load(), 0u);
  EXPECT_STREQ(r->lostRateText, "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->signature[i].load(), 0) << i;
  EXPECT_EQ(r->row, 0);
  EXPECT_EQ(RowToSlot[0], 0u);
  EXPECT_EQ(RowCount, 1u);
}

// The random bytes are all that keeps a stranger from answering in a host's place: no
// seed of the library's generator decides them.
TEST_F(HostGroupTest, SignatureBytesDoNotComeFromTheSeededGenerator) {
  std::srand(7);
  HostRecord* a = AddHost(0);
  // Seeding again with the same value makes rand() repeat itself, so signature bytes drawn from it
  // would match in both records.
  std::srand(7);
  HostRecord* b = AddHost(0);
  bool same = true;
  // One differing byte is enough to turn same false; eight random bytes agree by chance once in
  // 2^64.
  for (int i = 4; i < 12; ++i) same &= a->signature[i].load() == b->signature[i].load();
  EXPECT_FALSE(same);
}

TEST_F(HostGroupTest, FullTableReturnsNullAndChangesNothing) {
  for (int i = 0; i < 65535; ++i) ASSERT_NE(AddHost(0), nullptr) << i;
  EXPECT_EQ(FreeSlots(0), 0);
  uint32_t rows = RowCount;
  EXPECT_EQ(AddHost(0), nullptr);
  EXPECT_EQ(group().count.load(), 65535);
  EXPECT_EQ(RowCount, rows);
  // Rows and slots both filled up from 0, so the last row, 65534, points at slot 65534.
  EXPECT_EQ(RowToSlot[65534], 65534u);
}

TEST_F(HostGroupTest, ADeletedFlagSetOutsideTheHostListKeepsTheSlotUntilClearHosts) {
  HostRecord* a = AddHost(0);
  AddHost(0);
  // Setting the flag by hand bypasses the list's own delete, so the slot stays taken: 65535 - 2 =
  // 65533 free.
  a->flags |= kHostFlagDeleted;
  a->row = -1;
  EXPECT_EQ(FreeSlots(0), 65533);
  EXPECT_EQ(group().Slot(0), a);
  ClearHosts(0);
  EXPECT_EQ(FreeSlots(0), 65535);
  EXPECT_EQ(RowCount, 0u);
  EXPECT_EQ(group().Slot(0), nullptr);
  HostRecord* c = AddHost(0);
  EXPECT_EQ(c->row, 0);
}

TEST_F(HostGroupTest, ClearHostsOnAnEmptyTableOnlyResetsRowCount) {
  // A made-up row count with no host behind it shows that the reset does not depend on records
  // being there.
  RowCount = 5;
  uint64_t gen = group().Generation();
  ClearHosts(0);
  EXPECT_EQ(RowCount, 0u);
  EXPECT_EQ(group().count.load(), 0);
  EXPECT_EQ(group().RetiredCount(), 0u);
  EXPECT_GT(group().Generation(), gen);
}

TEST(HostGroupMissing, ClearHostsWithoutAGroupResetsRowCountAndAddHostFails) {
  RowCount = 3;
  ClearHosts(0);
  EXPECT_EQ(RowCount, 0u);
  EXPECT_EQ(AddHost(0), nullptr);
  EXPECT_EQ(FreeSlots(0), 0);
}

TEST_F(HostGroupTest, ClearedRecordsLiveUntilTheReaderThatHeldThemLeaves) {
  HostRecord* r = AddHost(0);
  int reader = group().RegisterReader();
  ASSERT_GE(reader, 0);
  {
    // The scope must open before the slot is read, or the record could be freed between the read
    // and its use.
    HostGroup::ReadScope scope(group(), reader);
    HostRecord* held = group().Slot(0);
    ASSERT_EQ(held, r);
    ClearHosts(0);
    EXPECT_EQ(group().RetiredCount(), 1u);
    held->sentCount.fetch_add(1);  // still valid memory (ASan would object otherwise)
  }
  group().ReclaimRetired();
  EXPECT_EQ(group().RetiredCount(), 0u);
  group().UnregisterReader(reader);
}

TEST_F(HostGroupTest, ReaderEnteringAfterClearSeesEmptySlotsAndDoesNotDelayFreeing) {
  AddHost(0);
  int reader = group().RegisterReader();
  ClearHosts(0);
  {
    // This scope opens after the clear, so it cannot hold the old record and the reclaim inside it
    // need not wait.
    HostGroup::ReadScope scope(group(), reader);
    EXPECT_EQ(group().count.load(), 0);
    EXPECT_EQ(group().Slot(0), nullptr);
    group().ReclaimRetired();
    EXPECT_EQ(group().RetiredCount(), 0u);
  }
  group().UnregisterReader(reader);
}

// A reader walking the table on its own thread while the window thread clears and
// refills it: the sanitizer builds prove no freed record is touched.
TEST_F(HostGroupTest, ConcurrentReaderAndClearHostsStaySafe) {
  for (int i = 0; i < 200; ++i) AddHost(0);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> touched{0};
  std::thread reader([&] {
    int id = group().RegisterReader();
    while (!stop.load()) {
      // A new scope for each pass lets records cleared during earlier passes be freed; one scope
      // around the loop would hold them back.
      HostGroup::ReadScope scope(group(), id);
      uint16_t n = group().count.load(std::memory_order_acquire);
      for (uint32_t i = 0; i < n; ++i) {
        HostRecord* r = group().Slot(i);
        // The count may have been read just before a clear emptied the slots, so a null slot is
        // expected here.
        if (r == nullptr) continue;
        r->sentCount.fetch_add(1);
        touched.fetch_add(1);
      }
    }
    group().UnregisterReader(id);
  });
  for (int round = 0; round < 200; ++round) {
    ClearHosts(0);
    for (int i = 0; i < 200; ++i) AddHost(0);
  }
  while (touched.load() == 0) std::this_thread::yield();
  stop = true;
  reader.join();
  group().ReclaimRetired();
  EXPECT_EQ(group().RetiredCount(), 0u);
  EXPECT_GT(touched.load(), 0u);
}

}  // namespace
}  // namespace hw
