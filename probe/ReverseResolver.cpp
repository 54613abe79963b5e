#include "probe/ReverseResolver.h"

#include "core/Messages.h"
#include "platform/Resolver.h"

namespace hw {

CReverseResolver::CReverseResolver(uint16_t idx, ReverseLookup lookup) : index(idx), lookup_(std::move(lookup)) {
  if (!lookup_) lookup_ = [](uint32_t a, std::string& n) { return ResolveAddress(a, n); };
}

void CReverseResolver::Work() {
  uint32_t a = address_.load(std::memory_order_acquire);
  if (a == 0) return;  // a wake-up without an offer
  std::string found;
  if (lookup_(a, found) != kResolveOk) found.clear();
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
  address_.store(offer.address, std::memory_order_release);
  Wake();
  return true;
}

}  // namespace hw
