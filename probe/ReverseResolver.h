#pragma once
// The two reverse resolvers: each finds the name of one address at a time for a host
// that asked for it ("Resolve the IP to hostname") and hands it to the host list view
// by WM_NAME_RESOLVED. The view offers hosts to them alternately (HostMonitor) and
// frees a resolver by clearing its address once it has taken the name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/WorkerThread.h"
#include "platform/MessageTarget.h"

namespace hw {

// Finds the official name of an address (network order); kResolveOk (0) when found.
// ResolveAddress of platform/Resolver.h unless a test supplies its own.
using ReverseLookup = std::function<int(uint32_t address, std::string& name)>;

class CReverseResolver : public CMessageWorker {
 public:
  explicit CReverseResolver(uint16_t index, ReverseLookup lookup = {});

  // Looks up address, then sends WM_NAME_RESOLVED (wParam index) to the reply window
  // and waits until the view has handled it.
  void Work() override;

  const uint16_t index;
  // The host list view that receives WM_NAME_RESOLVED; set with each offer.
  std::atomic<MessageTarget*> replyWindow{nullptr};
  // The address to look up, network order; 0 means the resolver is free. The view
  // writes it only while the resolver is free, and frees it in its handler.
  std::atomic<uint32_t> address{0};
  // The name found, empty when the lookup failed. Kept whole: an official name longer
  // than 63 characters is not cut. Written by the resolver before it sends, read by the
  // view while the resolver waits for the send.
  std::string name;
  // The host that asked: its slot and the host table's generation at the offer, so an
  // answer for a table emptied in between is not given to a newcomer in that slot.
  // Both belong to the view.
  uint16_t slot = 0;
  uint64_t generation = 0;

 private:
  ReverseLookup lookup_;
};

}  // namespace hw
