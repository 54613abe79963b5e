#include "probe/HostMonitor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "probe/AlertDecision.h"
#include "probe/HistoryRecorder.h"
#include "probe/HostState.h"
#include "probe/HostText.h"
#include "probe/ReverseResolver.h"

namespace hw {

namespace {

// How far the stamps' round trip may lie from the ticks' (each tick rounded down, the
// arrival's by the kernel's stamp) before the stamps are taken to have been read across
// a change of the wall clock.
constexpr int64_t kStampAgreementMs = 3;

const Settings& SettingsNow() {
  static const Settings defaults;
  return currentSettings ? *currentSettings : defaults;
}

}  // namespace

HostMonitor::HostMonitor(int groupIndex, HostRows* rows, HostEventSink* sink)
    : groupIndex_(groupIndex), rows_(rows), sink_(sink) {}

void HostMonitor::SetReverseResolvers(CReverseResolver* first, CReverseResolver* second) {
  resolvers_ = {first, second};
}

LRESULT HostMonitor::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PING_REPLY:
      return OnPingReply(wParam, lParam);
    case WM_PING_REPLIES:
      return OnPingReplies(wParam);
    case WM_PASS_BEGIN: {
      HostGroup* g = GroupAt(lParam);
      if (g == nullptr || g->paused.load() != 0) return -1;
      passRunning_ = true;
      return 0;
    }
    case WM_PASS_END:
      passRunning_ = false;
      return 0;
    case WM_NAME_RESOLVED:
      return OnNameResolved(wParam);
    case WM_PING_TIMEOUT: {
      if (HostRecord* host = HostInSlot(static_cast<uint32_t>(lParam))) UpdateHostState(*host);
      return 0;
    }
    case WM_ADDRESS_CHANGED: {
      // The pointer is only trusted once the table still holds it: the table may have
      // been emptied since the resolver sent. Address changes are rare, so the walk
      // over the slots costs nothing that matters.
      auto* host = reinterpret_cast<HostRecord*>(wParam);
      HostGroup* g = GroupAt(groupIndex_);
      if (host == nullptr || g == nullptr || rows_ == nullptr) return 0;
      uint32_t n = g->count.load();
      for (uint32_t i = 0; i < n; ++i) {
        if (g->Slot(i) != host) continue;
        if (HasRow(*host)) rows_->RefreshAddressColumn(host->row);
        break;
      }
      return 0;
    }
    default:
      return 0;
  }
}

HostRecord* HostMonitor::HostInSlot(uint32_t slot) const {
  HostGroup* g = GroupAt(groupIndex_);
  return g != nullptr ? g->Slot(slot) : nullptr;
}

bool HostMonitor::HasRow(const HostRecord& host) const {
  return host.row >= 0 && static_cast<uint32_t>(host.row) < RowCount;
}

int HostMonitor::OnPingReply(WPARAM group, LPARAM slotParam) {
  HostGroup* g = GroupAt(group);
  uint32_t slot = static_cast<uint32_t>(slotParam);
  HostRecord* host = g != nullptr && slotParam >= 0 ? g->Slot(slot) : nullptr;
  if (host == nullptr) return kReplyNoHost;

  uint32_t rtt = 0;
  uint32_t micros = 0;
  if (host->replyTick.load() != 0 && host->probeResult.load() == kProbeReply) {
    int32_t signedRtt = static_cast<int32_t>(host->replyTick.load() - host->pendingSince.load());
    // The two full-resolution stamps give the round trip; its whole ms are it rounded
    // down once. The ticks (each rounded down on its own) stand only where a stamp is
    // missing or the wall clock that the stamps read was set meanwhile.
    int64_t stampNs =
        host->replyStampNs.load(std::memory_order_acquire) - host->sendStampNs.load(std::memory_order_acquire);
    bool stamped = host->sendStampNs.load() != 0 && host->replyStampNs.load() != 0 && stampNs >= 0 &&
                   std::abs(stampNs / 1000000 - signedRtt) <= kStampAgreementMs;
    if (stamped) signedRtt = static_cast<int32_t>(stampNs / 1000000);
    // The request stays outstanding and the pass ends it as a timeout; it waits for
    // no accounting any more (a matched reply keeps the pass from judging it).
    if (signedRtt < 0 || IsOverTimeout(static_cast<uint32_t>(signedRtt), host->timeout)) {
      host->replyTick.store(0);
      return signedRtt < 0 ? kReplyNegativeRtt : kReplyOverTimeout;
    }
    rtt = static_cast<uint32_t>(signedRtt);
    micros = stamped ? static_cast<uint32_t>(stampNs / 1000) : rtt * 1000;
    if (rtt < host->rttMin) host->rttMin = rtt;
    if (rtt > host->rttMax) host->rttMax = rtt;
    host->rttSum += rtt;
    if (micros < host->minRttMicros) host->minRttMicros = micros;
    if (micros > host->maxRttMicros) host->maxRttMicros = micros;
    host->rttMicrosSum += micros;
    RecordRtt(host->alerting, micros);
    uint32_t received = host->recvCount.load();
    if (received != 0) {
      host->rttAvg = static_cast<uint32_t>(host->rttSum / received);
      host->avgRttMicros = static_cast<uint32_t>(host->rttMicrosSum / received);
    }
    // The history's one feed: the round trip in µs.
    if (HistoryRecorder* history = CurrentHistoryRecorder()) history->Reply(*host, slot, host->lastRttMicros);
  }
  host->pendingSince.store(0);
  host->rttLast = rtt;
  host->lastRttMicros = micros;
  UpdateHostState(*host);
  return OfferReverseLookup(*host, slot);
}

namespace {
constexpr uint32_t kReplyPrefetchAhead = 6;
}  // namespace

int HostMonitor::OnPingReplies(WPARAM group) {
  HostGroup* g = GroupAt(group);
  if (g == nullptr) return 0;
  // Replies queued while these are accounted wake the window again; they wait for
  // that message, so other messages are not held up behind an endless stream.
  // Every receiver's queue (each sender's sockets of both families): any receiver's
  // wake-up takes them all.
  uint32_t taken = 0;
  for (uint32_t q = 0; q < HostGroup::ReplyQueueCount(); ++q) {
    ReplyQueue& queue = g->ReplyQueueAt(q);
    uint32_t n = queue.BeginTaking();
    for (uint32_t i = 0; i < n; ++i) {
      // The records of a large table lie far apart and are cold by the time their
      // reply comes: the one a few replies ahead is asked for while this one is
      // accounted, rather than each being waited for in turn.
      if (i + kReplyPrefetchAhead < n) {
        if (const HostRecord* ahead = g->Slot(queue.Peek(kReplyPrefetchAhead))) {
          const char* bytes = reinterpret_cast<const char*>(ahead);
          for (int line = 0; line < 4; ++line) __builtin_prefetch(bytes + 64 * line);
          __builtin_prefetch(&ahead->statsText);
          __builtin_prefetch(&ahead->alerting);
        }
      }
      OnPingReply(group, queue.Pop());
    }
    taken += n;
  }
  return static_cast<int>(taken);
}

int HostMonitor::OfferReverseLookup(HostRecord& host, uint32_t slot) {
  nextResolver_ = (nextResolver_ + 1) % 2;
  CReverseResolver* r = resolvers_[nextResolver_];
  if (r == nullptr) return kReplyOk;
  if (r->Busy()) return kReplyResolverBusy;
  if (host.byHostName.load() != 0 || host.reverseDone != 0 || host.resolveToName != 1) return kReplyOk;
  HostGroup* g = GroupAt(groupIndex_);
  ReverseOffer offer;
  offer.replyWindow = g != nullptr ? g->window.load() : nullptr;
  offer.slot = static_cast<uint16_t>(slot);
  offer.generation = g != nullptr ? g->Generation() : 0;
  if (host.IsIpv6()) {
    offer.ipv6 = true;
    offer.address6 = host.Ipv6Address();
    if (offer.address6.IsZero()) return kReplyOk;
  } else {
    offer.address = host.ipAddress.load();
    if (offer.address == 0) return kReplyOk;
  }
  r->Offer(offer);
  return kReplyOk;
}

LRESULT HostMonitor::OnNameResolved(WPARAM index) {
  if (index >= resolvers_.size() || resolvers_[index] == nullptr) return 0;
  CReverseResolver& r = *resolvers_[index];
  const ReverseOffer& offer = r.offer();
  HostGroup* g = GroupAt(groupIndex_);
  HostRecord* host = g != nullptr && g->Generation() == offer.generation ? g->Slot(offer.slot) : nullptr;
  if (host != nullptr) {
    // A host whose address changed since the offer keeps its name; either way it has
    // had its one lookup.
    const bool same = offer.ipv6 ? host->IsIpv6() && host->Ipv6Address() == offer.address6
                                 : !host->IsIpv6() && host->ipAddress.load() == offer.address;
    if (same) host->SetHostName(r.name());
    host->reverseDone = 1;
  }
  r.Release();
  return 0;
}

void HostMonitor::UpdateHostState(HostRecord& host) {
  UpdateStatistics(host);
  if (rows_ != nullptr && HasRow(host)) rows_->RefreshRow(host.row);
  // A host that has had no probe outcome yet (just added or loaded, or the list being
  // rebuilt while probing is stopped) has no state to decide: with "Continuous Lost"
  // off its initial lastOutcome 0 would otherwise read as a loss and raise a false
  // "point is down".
  if (host.probeResult.load() == kProbeNone) return;
  DecideState(host, SettingsNow());
}

void HostMonitor::UpdateStatistics(HostRecord& host) {
  WriteStatsText(host.statsText, host.rttMin, host.rttMax, host.rttAvg, host.rttLast);
  uint32_t sent = host.sentCount.load();
  float rate = 0;
  if (sent != 0) {
    uint32_t received = host.recvCount.load();
    if (received > sent) {
      // Only lowers the count if the receiver did not count another reply meanwhile;
      // the next update clamps again.
      host.recvCount.compare_exchange_strong(received, sent);
      received = sent;
    }
    rate = LossRate(sent, received);
  }
  // The text follows the rate; most replies leave the rate as it was (0 on a sound
  // host), and formatting a number costs more than the rest of the update.
  if (rate == host.lostRate && host.lostRateText[0] != '\0') return;
  host.lostRate = rate;
  std::string text = LostRateText(rate);
  std::memset(host.lostRateText, 0, sizeof host.lostRateText);
  std::memcpy(host.lostRateText, text.data(), std::min(text.size(), sizeof host.lostRateText - 1));
}

void HostMonitor::DecideState(HostRecord& host, const Settings& settings) {
  int32_t s = DecideHostState(TriggersOf(settings), host.runLength.load(), host.lastOutcome.load(), host.lostRate);
  HostAlerting& a = host.alerting;
  // A suspended parent says nothing about the path: the host stands on its own.
  if (HostRecord* parent = FindParent(host); parent != nullptr && !parent->IsSuspended())
    s = StateBehindParent(s, host.eventState, host.reportedState, parent->eventState);
  const uint8_t reportedBefore = host.reportedState;
  StateChange change = ApplyHostState(s, host.eventState, host.reportedState);
  if (change != kStateUnchanged && rows_ != nullptr && HasRow(host)) rows_->SetRowImage(host.row, s);

  FlapChange flap = kFlapSame;
  if (settings.flapDetection != 0) {
    const int settled = change == kStateReported ? 1 : change == kStateSettledBack ? 2 : 0;
    flap = StepFlapping(a, settled, settings.flapHighPercent, settings.flapLowPercent);
  } else {
    a.flapHistory = 0;
    a.flapSteady = 0;
    a.flapping = 0;
  }
  if (change == kStateReported) {
    if (s == kStateDown || s == kStateUnreachable) ForgetRtts(a);
    // Behind a parent that is down the host's changes are no news of its own: neither
    // becoming unreachable nor coming back from it (unless it comes back down).
    const bool behindParent = s == kStateUnreachable || (reportedBefore == kStateUnreachable && s != kStateDown);
    Raise(host, kAlertNone, a.flapping != 0 || behindParent);
  }
  if (flap == kFlapStarted) Raise(host, kAlertFlapping, false);
  if (flap == kFlapStopped) Raise(host, kAlertFlapStopped, false);

  const uint32_t limit = a.rttLimitMs != 0 ? a.rttLimitMs : settings.rttLimitMs;
  a.rttWatched = limit != 0 ? 1 : 0;
  if (limit == 0) {
    a.degraded = 0;
    a.rttFresh = 0;
  } else if (host.eventState == kStateUp || host.eventState == kStateLostRate) {
    RttChange rtt = DecideRttLimit(a, limit);
    const bool quiet = a.flapping != 0;
    if (rtt == kRttRaised) Raise(host, kAlertRttOver, quiet);
    if (rtt == kRttCleared) Raise(host, kAlertRttBack, quiet);
  }
}

void HostMonitor::Raise(HostRecord& host, int32_t kind, bool quiet) {
  if (sink_ == nullptr) return;
  host.alerting.eventKind = kind;
  host.alerting.quiet = quiet ? 1 : 0;
  sink_->OnHostEvent(host);
  host.alerting.eventKind = kAlertNone;
  host.alerting.quiet = 0;
}

}  // namespace hw
