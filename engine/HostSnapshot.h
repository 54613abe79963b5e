#pragma once
// What the metrics endpoint and the alert sender know of the hosts: a copy of the
// figures of this instance's share, taken on the window thread (which owns the host
// statistics) and handed to their own threads, which then render or send without
// touching the host table. A worker asks for one with RequestHostSnapshot, which sends
// WM_HOST_SNAPSHOT once per kSnapshotSlotsPerPiece slots, so that the window thread
// (and the probe pass, which waits for it at every pass) is held for a short while at
// a time even at 65535 hosts. Slots are never reused, so walking them piece by piece
// meets every host once; a table emptied meanwhile starts the walk again.
#include <cstdint>
#include <string>
#include <vector>

#include "core/HostRecord.h"
#include "core/ViewInterfaces.h"
#include "platform/MessageTarget.h"

namespace hw {

struct HostSample {
  uint32_t slot = 0;
  uint32_t address = 0;  // network byte order; 0 not resolved yet
  // The last settled state (up, down, over the loss threshold); -1 before the host
  // first settled. A host that is changing keeps the state it settled on before.
  int32_t state = -1;
  uint32_t rttMicros = 0;  // the last round trip, from the kernel's stamps
  bool replied = false;
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t stateChanges = 0;
  uint8_t ttl = 0;
  bool suspended = false;
  bool degraded = false;  // "round trip is over the limit" holds
  bool flapping = false;  // "point is flapping" holds
  std::string name;       // the host's name, else its typed host name, else empty
  std::string labels;     // filled by the metrics side: the escaped label set
};

// What the status page shows of a host beside its sample, taken only when a snapshot
// asks for it (withDetails): the metrics do without.
struct HostDetails {
  uint32_t row = 0;
  int32_t eventState = kStateChanging;  // the state now, changing and unreachable included
  float lostRate = 0;
  int64_t changedAt = 0;  // Unix seconds of the last reported state change; 0: none this run
  bool named = false;     // the host has a name of its own
  bool byHostName = false;
  std::string name;      // its own name (the sample's name falls back to the host name)
  std::string hostName;  // the typed host name, or the reverse lookup's name; may be empty
  std::string ipv6;      // the IPv6 address as text, for an IPv6 host
};

inline constexpr uint32_t kSnapshotSlotsPerPiece = 8192;

struct HostSnapshot {
  uint32_t nextSlot = 0;  // where the next piece starts
  bool done = false;      // every slot has been walked
  uint64_t generation = 0;
  uint16_t shareIndex = 1;
  uint16_t shareCount = 1;
  std::vector<HostSample> hosts;  // this instance's share, in slot order
  uint64_t kernelDrops = 0;
  uint64_t sendErrors = 0;
  uint64_t roomWaits = 0;
  // Set by the asker: details fills beside hosts, one for each.
  bool withDetails = false;
  std::vector<HostDetails> details;
  bool probing = false;       // probing runs (not stopped)
  std::string historyFolder;  // where the hosts' histories are
};

// Owned by the engine on the window thread: counts each host's reported state changes
// on the way to the event sink, remembers the state each host last settled on, and
// takes the snapshots.
class HostSnapshots : public HostEventSink {
 public:
  explicit HostSnapshots(HostEventSink* next);
  void OnHostEvent(HostRecord& host) override;
  // Window thread: applies the shares to the next piece of slots and copies this
  // instance's hosts among them into *out.
  void Take(HostSnapshot* out);

 private:
  void Follow(uint64_t generation);

  HostEventSink* next_;
  uint64_t generation_ = 0;
  std::vector<uint32_t> changes_;   // per slot
  std::vector<int8_t> settled_;     // per slot, -1: not yet
  std::vector<int64_t> changedAt_;  // per slot, Unix seconds; 0: no change this run
};

// A worker's request for a whole snapshot, piece by piece; false when the window is
// closing (Send refused).
bool RequestHostSnapshot(MessageTarget& window, HostSnapshot* out);

}  // namespace hw
