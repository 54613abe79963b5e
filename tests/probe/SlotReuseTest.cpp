// A deleted host's slot goes to a new host only once no request of the old host can
// still be answered, so an emptied table takes new hosts again and no late reply of
// the old host is counted for the new one.
#include <optional>

#include "core/HostList.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

constexpr uint32_t kAddress = 0x0900007F;  // 127.0.0.9, the same for the old and new host

class SlotReuseTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    // A table of one slot: every new host after a delete needs the deleted one's slot.
    DestroyGroups();
    ASSERT_EQ(CreateGroup(1), 0);
    group = hostGroups[0];
    group->paused = 0;
    group->window.store(&probeWindow);
    old = &NewHost(kAddress);
    old->timeout = 2000;
  }
  // The old host's request is out; its reply datagram is kept for later.
  std::vector<uint8_t> SendAndKeepReply() {
    Send(*old);
    return ReplyTo(probeSocket.sent.back().bytes, 64, kAddress);
  }
  int Match(const std::vector<uint8_t>& datagram, Tick at) {
    ParsedDatagram d = ParseIcmpDatagram(datagram.data(), datagram.size());
    return MatchDatagram(d, group, at, ReplyHandOff::kQueue);
  }
  void DeleteOld() {
    RowRange all{0, 0};
    ASSERT_EQ(DeleteRows({&all, 1}), 1u);
    ASSERT_EQ(RowCount, 0u);
  }
  HostRecord* old = nullptr;
};

TEST_F(SlotReuseTest, AQueuedReplyOfTheOldHostIsTakenBeforeTheSlotIsGivenAgain) {
  std::vector<uint8_t> reply = SendAndKeepReply();
  Tick sent = old->pendingSince.load();
  ASSERT_EQ(Match(reply, sent + 5), kMatchReply);  // matched and queued, not yet accounted
  DeleteOld();
  Tick later = sent + 10000;  // long past the time-out
  EXPECT_EQ(AddHost(0, later), nullptr) << "a queued reply would be accounted for the new host";

  monitor.HandleMessage(WM_PING_REPLIES, 0, 0);  // the window takes the queue
  ASSERT_EQ(group->replies.Size(), 0u);
  uint64_t generation = group->Generation();
  HostRecord* fresh = AddHost(0, later);
  ASSERT_NE(fresh, nullptr);
  // A name looked up for the old host is dropped by the workers that compare it.
  EXPECT_GT(group->Generation(), generation);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(group->Slot(0), fresh);
  EXPECT_EQ(RowCount, 1u);
  EXPECT_EQ(fresh->row, 0);
  fresh->ipAddress = kAddress;

  // A late copy of the old host's reply now finds the new host in the slot: its
  // signature is the old record's, so it is refused and nothing is queued.
  EXPECT_EQ(Match(reply, later + 1), kMatchMismatch);
  Send(*fresh);
  EXPECT_EQ(Match(reply, fresh->pendingSince.load() + 1), kMatchMismatch);
  EXPECT_EQ(group->replies.Size(), 0u);
  EXPECT_EQ(fresh->recvCount.load(), 0u);
  EXPECT_EQ(fresh->rttLast, 0u);
  EXPECT_NE(fresh->pendingSince.load(), 0u);  // its own request is still waited for
}

TEST_F(SlotReuseTest, AnOutstandingRequestKeepsTheSlotUntilItsTimeOut) {
  now = 0xFFFFFA00u;  // the time-out ends across the wrap of the tick count
  std::vector<uint8_t> reply = SendAndKeepReply();
  Tick sent = old->pendingSince.load();
  DeleteOld();
  // The deleted host's reply is no longer ours, even in time.
  EXPECT_EQ(Match(reply, sent + 5), kMatchNotOurs);
  EXPECT_EQ(group->replies.Size(), 0u);
  EXPECT_EQ(AddHost(0, sent + 1999), nullptr);
  HostRecord* fresh = AddHost(0, sent + 2000);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->recvCount.load(), 0u);
}

TEST_F(SlotReuseTest, AReplyQueuedByAnotherSendersReceiverAlsoKeepsTheSlot) {
  // Each sender's socket has its receiver and its queue: the slot waits for all of them.
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6 queue" : "IPv4 queue");
    HostRecord* host = group->Slot(0);
    ASSERT_TRUE(group->Replies(2, ipv6).Push(0));
    DeleteOld();
    EXPECT_EQ(AddHost(0, now + 1), nullptr) << "a queued reply would be accounted for the new host";
    monitor.HandleMessage(WM_PING_REPLIES, 0, 0);
    EXPECT_EQ(group->Replies(2, ipv6).Size(), 0u);
    old = AddHost(0, now + 1);
    ASSERT_NE(old, nullptr);
    EXPECT_NE(old, host);
    old->ipAddress = kAddress;
  }
}

TEST_F(SlotReuseTest, AReaderStillMatchingAgainstTheOldHostKeepsTheSlot) {
  int reader = group->RegisterReader();
  ASSERT_GE(reader, 0);
  std::optional<HostGroup::ReadScope> scope(std::in_place, *group, reader);  // entered before the delete
  DeleteOld();
  EXPECT_EQ(AddHost(0, now + 1), nullptr);
  scope.reset();
  EXPECT_NE(AddHost(0, now + 1), nullptr);
  group->UnregisterReader(reader);
}

TEST_F(SlotReuseTest, AnEmptiedTableTakesAsManyHostsAsItHasSlots) {
  DestroyGroups();
  ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  group = hostGroups[0];
  for (uint32_t i = 0; i < kHostCapacity; ++i) ASSERT_NE(AddHost(0, now), nullptr);
  EXPECT_EQ(FreeSlots(0), 0);
  for (uint32_t round = 0; round < 2; ++round) {
    RowRange all{0, RowCount - 1};
    ASSERT_EQ(DeleteRows({&all, 1}), kHostCapacity);
    EXPECT_EQ(FreeSlots(0), static_cast<int>(kHostCapacity));
    for (uint32_t i = 0; i < kHostCapacity; ++i) ASSERT_NE(AddHost(0, now), nullptr) << i;
    EXPECT_EQ(AddHost(0, now), nullptr);
    EXPECT_EQ(RowCount, kHostCapacity);
    EXPECT_EQ(ReloadRows(), kHostCapacity);  // every slot holds a live host
  }
  group->ReclaimRetired();
  EXPECT_EQ(group->RetiredCount(), 0u);
}

}  // namespace
}  // namespace hw::test
