#pragma once
// A host table, a HostMonitor with recording rows and event sink, and helpers that
// give a host its probe outcomes through the real probe code: requests from the probe
// worker's SendEcho, replies and time-exceeded reports through MatchDatagram, timeouts
// found by a ProbePass; the messages they post are then handled as the view would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "probe/HostMonitor.h"
#include "probe/PingSender.h"
#include "tests/probe/TransportFixture.h"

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
    kinds.push_back(host.alerting.eventKind);
    quiet.push_back(host.alerting.quiet != 0);
    medians.push_back(host.alerting.medianMicros);
    hosts.push_back(&host);
  }
  std::vector<int> states;
  std::vector<std::string> lostRates;
  // The alert kind of each event, whether it was only to be listed and logged, and
  // the round-trip median it carried.
  std::vector<int> kinds;
  std::vector<bool> quiet;
  std::vector<uint32_t> medians;
  std::vector<const HostRecord*> hosts;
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
    TickClock::UseSystem();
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
    TickClock::Freeze(now);  // the send stamp, at the send tick
    sender.SendEcho(h, 0, SlotOf(h), now);
  }
  // A matched echo reply rtt ms after the send, posted as 1032.
  int Reply(HostRecord& h, uint32_t rtt = 10) {
    Send(h);
    return Receive(ReplyTo(probeSocket.sent.back().bytes, 64, probeSocket.sent.back().ipAddress),
                   h.pendingSince.load() + rtt);
  }
  // The pass finds the request timed out and posts 1036. The other hosts rest during
  // that pass, so that it neither sends to them nor ends their requests.
  void Timeout(HostRecord& h) {
    Send(h);
    std::vector<HostRecord*> resting;
    for (uint32_t i = 0; i < group->count.load(); ++i) {
      HostRecord* other = group->Slot(i);
      if (other == &h || (other->options.load() & kHostOptionSuspended) != 0) continue;
      other->options.fetch_or(kHostOptionSuspended);
      resting.push_back(other);
    }
    MessageTarget* view = group->window.exchange(&probeWindow);
    sender.SetNextWait(kMaxPassPeriodMs);
    EXPECT_EQ(sender.ProbePass(*group, 0, h.pendingSince.load() + h.timeout.load()), kPassDone);
    group->window.store(view);
    for (HostRecord* other : resting) other->options.fetch_and(~kHostOptionSuspended);
    HandlePosted();
  }
  // A time-exceeded message quoting the last request, posted as 1032.
  int TtlExpired(HostRecord& h) {
    Send(h);
    return Receive(TimeExceededFor(probeSocket.sent.back().bytes, 5, probeSocket.sent.back().ipAddress),
                   h.pendingSince.load() + 3);
  }
  // The receiver matches a datagram at tick `at`; returns what the view answered to its
  // 1032 (0 when nothing was posted).
  int Receive(const std::vector<uint8_t>& datagram, Tick at) {
    MessageTarget* view = group->window.exchange(&probeWindow);
    ParsedDatagram d = ParseIcmpDatagram(datagram.data(), datagram.size());
    TickClock::Freeze(at);  // the arrival stamp, at the arrival tick
    MatchDatagram(d, group, at);
    group->window.store(view);
    return HandlePosted();
  }
  // The view's part: the posted messages in order; the answer to the last 1032.
  int HandlePosted() {
    int result = 0;
    std::vector<RecordingWindow::Message> posted;
    posted.swap(probeWindow.posted);
    for (const auto& m : posted) {
      LRESULT r = monitor.HandleMessage(m.message, m.wParam, m.lParam);
      if (m.message == WM_PING_REPLY) result = static_cast<int>(r);
    }
    return result;
  }

  HostGroup* group = nullptr;
  // Starts just below the wrap, so round trips are taken across it.
  Tick now = 0xFFFFF000u;
  RecordingRows rows;
  RecordingSink sink;
  HostMonitor monitor{0, &rows, &sink};
  // Where the receiver's and the pass's messages go while a helper plays them; the
  // group's own window (a test's message loop) is put back before the view runs.
  RecordingWindow probeWindow;
  RecordingSocket probeSocket;
  CPingSender sender{probeSocket};
};

}  // namespace hw::test
