#pragma once
// The engine side of the host list view: it takes the probe engine's messages on the
// window thread (replies 1032 and 1045, passes 1033/1034, reverse-lookup results 1035,
// timeouts 1036, changed addresses 1044), keeps each host's statistics, decides its
// state and hands reported states to the event sink. It draws nothing itself: rows go
// through HostRows, events through HostEventSink. The Qt view and the headless runner
// forward their window's messages to it; tests drive it directly.
#include <array>
#include <cstdint>

#include "core/HostRecord.h"
#include "core/ViewInterfaces.h"
#include "platform/MessageTarget.h"

namespace hw {

class CReverseResolver;
struct Settings;

// OnPingReply results (also the result of message 1032):
enum PingReplyResult : int {
  kReplyOk = 0,
  kReplyNoHost = -1,        // no host in that slot of that group
  kReplyResolverBusy = -2,  // the reverse resolver chosen for this reply is busy
  kReplyNegativeRtt = -3,   // the round trip came out negative: left to time out
  kReplyOverTimeout = -4,   // the round trip exceeds the host's timeout: left to time out
};

class HostMonitor : public MessageHandler {
 public:
  // rows and sink may be null (nothing is drawn or raised). The triggers are read from
  // currentSettings at every decision, the defaults while there is none.
  HostMonitor(int groupIndex, HostRows* rows, HostEventSink* sink);

  // The two reverse resolvers that OnPingReply offers hosts to; null: none.
  void SetReverseResolvers(CReverseResolver* first, CReverseResolver* second);

  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

  // 1032: accounts the matched reply of slot `slot` of group `group`, updates the
  // host's state and offers it to a reverse resolver. A PingReplyResult.
  int OnPingReply(WPARAM group, LPARAM slot);
  // 1045: accounts, in the order they were matched, the replies that group `group`'s
  // reply queue holds, each as OnPingReply does. Returns how many it took.
  int OnPingReplies(WPARAM group);
  // The statistics of the host, its row, then the state decision and, when a new
  // state settles, the event.
  void UpdateHostState(HostRecord& host);
  // 1035: stores the name found by resolver `index` and frees the resolver.
  LRESULT OnNameResolved(WPARAM index);

  bool passRunning() const { return passRunning_; }
  int groupIndex() const { return groupIndex_; }

 private:
  HostRecord* HostInSlot(uint32_t slot) const;
  bool HasRow(const HostRecord& host) const;
  int OfferReverseLookup(HostRecord& host, uint32_t slot);
  void UpdateStatistics(HostRecord& host);
  void DecideState(HostRecord& host, const Settings& settings);
  // Hands the host to the sink as an event of that kind (kAlertNone: its state's);
  // quiet: listed and logged only.
  void Raise(HostRecord& host, int32_t kind, bool quiet);

  const int groupIndex_;
  HostRows* rows_;
  HostEventSink* sink_;
  std::array<CReverseResolver*, 2> resolvers_{};
  // The resolver of the last offer; the first offer goes to resolver 1.
  uint32_t nextResolver_ = 0;
  bool passRunning_ = false;
};

}  // namespace hw
