/*
 * Counts state changes per slot as host events pass through to the next sink, and copies the host
 * table into snapshots piece by piece. Both paths first compare the table's generation with the
 * one the per-slot figures belong to, and clear those figures when it differs. The caller's
 * snapshot carries the position of the walk, so Take is called again with the same object until
 * done is set.
 */
#include "engine/HostSnapshot.h"

#include <algorithm>
#include <ctime>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostShare.h"
#include "core/Messages.h"
#include "core/Settings.h"

namespace hw {

HostSnapshots::HostSnapshots(HostEventSink* next)
    : next_(next), changes_(kHostCapacity, 0), settled_(kHostCapacity, -1), changedAt_(kHostCapacity, 0) {}

void HostSnapshots::Follow(uint64_t generation) {
  // A table emptied and filled again holds other hosts in the same slots.
  if (generation == generation_) return;
  generation_ = generation;
  std::fill(changes_.begin(), changes_.end(), 0);
  std::fill(settled_.begin(), settled_.end(), -1);
  std::fill(changedAt_.begin(), changedAt_.end(), 0);
}

void HostSnapshots::OnHostEvent(HostRecord& host) {
  if (hostGroups[0] != nullptr && host.row >= 0 && static_cast<uint32_t>(host.row) < RowCount) {
    Follow(hostGroups[0]->Generation());
    // Events name a host by its row, while the figures are kept by slot, which stays the same for
    // a host when rows are reordered.
    uint32_t slot = RowToSlot[static_cast<uint32_t>(host.row)];
    if (slot < changes_.size()) {
      ++changes_[slot];
      changedAt_[slot] = static_cast<int64_t>(std::time(nullptr));
    }
  }
  // The event is passed on even when the host has no valid row and nothing was counted.
  if (next_ != nullptr) next_->OnHostEvent(host);
}

void HostSnapshots::Take(HostSnapshot* out) {
  HostGroup* g = hostGroups[0];
  if (g == nullptr) {
    out->hosts.clear();
    out->details.clear();
    // Without a table the walk ends at once with empty lists; otherwise the asker would keep
    // requesting pieces.
    out->done = true;
    return;
  }
  Follow(g->Generation());
  if (out->nextSlot != 0 && out->generation != generation_) out->nextSlot = 0;  // emptied meanwhile
  // Slot 0 means a new or restarted walk: what earlier pieces gathered is dropped, and the
  // generation is noted so that later pieces can tell whether the table is still the same.
  if (out->nextSlot == 0) {
    out->hosts.clear();
    out->details.clear();
    out->generation = generation_;
    out->shareIndex = currentSettings ? currentSettings->hostShareIndex : 1;
    out->shareCount = currentSettings ? currentSettings->hostShareCount : 1;
    out->hosts.reserve(g->count.load());
    if (out->withDetails) out->details.reserve(g->count.load());
  }
  const uint32_t count = g->count.load();
  // With 20000 slots the pieces end at 8192, 16384 and 20000; the third sets done.
  const uint32_t end = std::min(count, out->nextSlot + kSnapshotSlotsPerPiece);
  for (uint32_t slot = out->nextSlot; slot < end; ++slot) {
    HostRecord* h = g->Slot(slot);
    if (h == nullptr || h->IsDeleted()) continue;
    // The shares as they stand now, for this host's next pass as well.
    if (InOtherShare(*h)) {
      h->flags.fetch_or(kHostFlagOtherShare, std::memory_order_relaxed);
      continue;
    }
    h->flags.fetch_and(~kHostFlagOtherShare, std::memory_order_relaxed);
    // A changing host leaves the remembered state alone, so its sample still shows the state it
    // settled on before, or -1 if it never settled.
    if (h->eventState != kStateChanging) settled_[slot] = static_cast<int8_t>(h->eventState);
    HostSample& s = out->hosts.emplace_back();
    s.slot = slot;
    s.address = h->ipAddress.load(std::memory_order_relaxed);
    s.state = settled_[slot];
    // The received count is read first: the receiver counts a reply only after its
    // request was counted, so the pair never shows more replies than requests.
    s.received = h->recvCount.load(std::memory_order_acquire);
    s.sent = h->sentCount.load(std::memory_order_acquire);
    s.replied = s.received != 0;
    s.rttMicros = h->lastRttMicros;
    s.stateChanges = changes_[slot];
    s.ttl = h->replyTtl.load(std::memory_order_relaxed);
    s.suspended = h->IsSuspended();
    s.degraded = h->alerting.degraded != 0;
    s.flapping = h->alerting.flapping != 0;
    if (!h->name.empty()) {
      s.name = h->name;
    } else if (h->byHostName.load(std::memory_order_relaxed) != 0) {
      s.name = h->HostName();
    }
    if (!out->withDetails) continue;
    // Appended only after the sample of the same host, which keeps details and hosts the same
    // length and in the same order.
    HostDetails& d = out->details.emplace_back();
    d.row = static_cast<uint32_t>(h->row);
    d.eventState = h->eventState;
    d.lostRate = h->lostRate;
    d.changedAt = changedAt_[slot];
    d.byHostName = h->byHostName.load(std::memory_order_relaxed) != 0;
    d.named = !h->name.empty();
    d.name = h->name;
    // When the sample's name already came from HostName(), it is reused instead of being asked for
    // again.
    d.hostName = d.byHostName && !s.name.empty() && !d.named ? s.name : h->HostName();
    if (h->IsIpv6()) d.ipv6 = HostAddressText(*h);
  }
  out->nextSlot = end;
  out->done = end >= count;
}

bool RequestHostSnapshot(MessageTarget& window, HostSnapshot* out) {
  out->nextSlot = 0;
  out->done = false;
  // Each Send handles one piece and returns before the next is asked for, so the window thread can
  // do other work in between. On false, *out may hold only part of the hosts.
  while (!out->done) {
    if (window.Send(WM_HOST_SNAPSHOT, 0, reinterpret_cast<LPARAM>(out)) != 0) return false;
  }
  return true;
}

}  // namespace hw
