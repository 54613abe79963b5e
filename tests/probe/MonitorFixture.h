#pragma once
// A host table, a HostMonitor with recording rows and event sink, and helpers that
// apply probe outcomes to a host the way the probe worker and the receiver do before
// they post their message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "probe/HostMonitor.h"

namespace hw::test {

struct RowCall {
  char kind;  // 'R' RefreshRow, 'A' RefreshAddressColumn, 'I' SetRowImage
  int row;
  int image;
  bool operator==(const RowCall&) const = default;
};

class RecordingRows : public HostRows {
 public:
  void RefreshRow(int row) override { calls.push_back({'R', row, -1}); }
  void RefreshAddressColumn(int row) override { calls.push_back({'A', row, -1}); }
  void SetRowImage(int row, int image) override { calls.push_back({'I', row, image}); }
  std::vector<RowCall> calls;
};

class RecordingSink : public HostEventSink {
 public:
  void OnHostEvent(HostRecord& host) override {
    states.push_back(host.eventState);
    lostRates.push_back(host.lostRateText);
  }
  std::vector<int> states;
  std::vector<std::string> lostRates;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    group = hostGroups[0];
    group->paused = 0;
    currentSettings = std::make_unique<Settings>();
  }
  void TearDown() override {
    DestroyGroups();
    currentSettings.reset();
  }

  HostRecord& NewHost(uint32_t address = 0x0100000A /* 10.0.0.1 */) {
    HostRecord* h = AddHost(0);
    EXPECT_NE(h, nullptr);
    h->ipAddress = address;
    return *h;
  }
  // Found in the table rather than through the row: deleted hosts have none.
  uint32_t SlotOf(const HostRecord& h) const {
    for (uint32_t i = 0; i < group->count.load(); ++i) {
      if (group->Slot(i) == &h) return i;
    }
    ADD_FAILURE() << "host not in the table";
    return kHostCapacity;
  }

  // The probe worker sends: pendingSince set, replyTick cleared, sentCount counted.
  void Send(HostRecord& h) {
    now += 1000;
    h.replyTick = 0;
    h.pendingSince = now;
    h.lastSendTick = now;
    h.sentCount.fetch_add(1);
  }
  static void CountOutcome(HostRecord& h, uint8_t answered) {
    if (h.lastOutcome.load() == answered) {
      h.runLength.fetch_add(1);
    } else {
      h.lastOutcome = answered;
      h.runLength = 0;
    }
  }
  // A matched echo reply rtt ms after the send, posted as 1032.
  int Reply(HostRecord& h, uint32_t rtt = 10) {
    Send(h);
    h.replyTick = h.pendingSince.load() + rtt;
    h.probeResult = kProbeReply;
    h.recvCount.fetch_add(1);
    h.replyTtl = 64;
    CountOutcome(h, 1);
    return static_cast<int>(monitor.HandleMessage(WM_PING_REPLY, 0, SlotOf(h)));
  }
  // The pass finds the request timed out and posts 1036.
  void Timeout(HostRecord& h) {
    Send(h);
    h.pendingSince = 0;
    h.probeResult = kProbeTimedOut;
    CountOutcome(h, 0);
    monitor.HandleMessage(WM_PING_TIMEOUT, SlotOf(h), SlotOf(h));
  }
  // A time-exceeded message quoting the last request, posted as 1032.
  int TtlExpired(HostRecord& h) {
    Send(h);
    h.probeResult = kProbeTtlExpired;
    h.replyTick = h.pendingSince.load() + 3;
    CountOutcome(h, 0);
    return static_cast<int>(monitor.HandleMessage(WM_PING_REPLY, 0, SlotOf(h)));
  }

  HostGroup* group = nullptr;
  // Starts just below the wrap, so round trips are taken across it.
  Tick now = 0xFFFFF000u;
  RecordingRows rows;
  RecordingSink sink;
  HostMonitor monitor{0, &rows, &sink};
};

}  // namespace hw::test
