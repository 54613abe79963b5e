/*
 * Runs one blocking name lookup per offer on the worker's thread: Offer fills offer_ and sets
 * busy_, Work looks the address up and reports it, and busy_ stays set until Release.
 */
#include "probe/ReverseResolver.h"

#include "core/Messages.h"
#include "platform/Resolver.h"

namespace hw {

CReverseResolver::CReverseResolver(uint16_t idx, ReverseLookup lookup, ReverseLookup6 lookup6)
    : index(idx), lookup_(std::move(lookup)), lookup6_(std::move(lookup6)) {
  if (!lookup_) lookup_ = [](uint32_t a, std::string& n) { return ResolveAddress(a, n); };
  if (!lookup6_) lookup6_ = [](const Ip6Address& a, std::string& n) { return ResolveAddress6(a, n); };
}

void CReverseResolver::Work() {
  if (!busy_.load(std::memory_order_acquire)) return;  // a wake-up without an offer
  std::string found;
  const int rc = offer_.ipv6 ? lookup6_(offer_.address6, found) : lookup_(offer_.address, found);
  // A failed lookup still reports, with an empty name, so the view gets its message either way.
  if (rc != kResolveOk) found.clear();
  // Locked only after the lookup, so Abandon can wait for a send but not for a hung lookup.
  std::lock_guard lock(sendLock_);
  if (abandoned_) return;
  name_ = std::move(found);
  MessageTarget* window = offer_.replyWindow;
  if (window != nullptr) window->Send(WM_NAME_RESOLVED, index, 0);
}

void CReverseResolver::Abandon() {
  std::lock_guard lock(sendLock_);
  abandoned_ = true;
}

bool CReverseResolver::Offer(const ReverseOffer& offer) {
  if (Busy()) return false;
  offer_ = offer;
  address_.store(offer.ipv6 ? 0 : offer.address, std::memory_order_relaxed);
  // Must follow the writes above: Work's acquire load of busy_ then sees the complete offer.
  busy_.store(true, std::memory_order_release);
  Wake();
  return true;
}

}  // namespace hw
