#pragma once
// The two reverse resolvers: each finds the name of one address at a time for a host
// that asked for it ("Resolve the IP to hostname") and hands it to the host list view
// by WM_NAME_RESOLVED. The view offers hosts to them alternately (HostMonitor) and
// releases a resolver once it has taken the name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/WorkerThread.h"
#include "platform/Ip6Address.h"
#include "platform/MessageTarget.h"

namespace hw {

// Finds the official name of an address (network order); kResolveOk (0) when found.
// ResolveAddress of platform/Resolver.h unless a test supplies its own.
using ReverseLookup = std::function<int(uint32_t address, std::string& name)>;
// The same for an IPv6 address: ResolveAddress6 unless a test supplies its own.
using ReverseLookup6 = std::function<int(const Ip6Address& address, std::string& name)>;

// What the view hands a resolver with an address to look up.
struct ReverseOffer {
  // The host list view that receives WM_NAME_RESOLVED.
  MessageTarget* replyWindow = nullptr;
  uint32_t address = 0;  // network order; not 0 for an IPv4 host
  bool ipv6 = false;     // the address is address6
  Ip6Address address6;
  // The host that asked: its slot and the host table's generation at the offer, so an
  // answer for a table emptied in between is not given to a newcomer in that slot.
  uint16_t slot = 0;
  uint64_t generation = 0;
};

class CReverseResolver : public CMessageWorker {
 public:
  explicit CReverseResolver(uint16_t index, ReverseLookup lookup = {}, ReverseLookup6 lookup6 = {});

  // Looks up the offered address, then sends WM_NAME_RESOLVED (wParam index) to the
  // reply window and waits until the view has handled it.
  void Work() override;

  // Window thread. Hands the resolver an address and wakes it; false, changing
  // nothing, while it still holds an earlier offer.
  bool Offer(const ReverseOffer& offer);
  // Window thread, in the WM_NAME_RESOLVED handler: the resolver is free for the next
  // offer.
  void Release() {
    address_.store(0, std::memory_order_relaxed);
    busy_.store(false, std::memory_order_release);
  }
  bool Busy() const { return busy_.load(std::memory_order_acquire); }
  // The IPv4 address being looked up, network order; 0 while the resolver is free or
  // looks up an IPv6 address (offer().address6).
  uint32_t address() const { return address_.load(std::memory_order_acquire); }
  // Window thread: the offer being answered (valid while busy).
  const ReverseOffer& offer() const { return offer_; }
  // The name found, empty when the lookup failed. Kept whole: an official name longer
  // than 63 characters is not cut. Read by the view while the resolver waits for its
  // WM_NAME_RESOLVED.
  const std::string& name() const { return name_; }

  // Window thread, in the close sequence, once the window is marked closing (so that a
  // send in progress has returned): from now on the resolver tells no window of its
  // answers. A lookup may hang for as long as the system's resolver waits, so the
  // resolvers are not joined; after this their threads touch nothing but their own
  // objects and may end with the process.
  void Abandon();

  const uint16_t index;

 private:
  ReverseLookup lookup_;
  ReverseLookup6 lookup6_;
  // Written by the view only while the resolver is free; the release store of busy_
  // makes the offer visible to the resolver, which reads it before its send.
  ReverseOffer offer_;
  std::atomic<uint32_t> address_{0};
  std::atomic<bool> busy_{false};
  // Written by the resolver before it sends, read by the view during the send.
  std::string name_;
  // Held by the resolver while it sends, so that Abandon returns only when no send is
  // under way and none will follow.
  std::mutex sendLock_;
  bool abandoned_ = false;
};

}  // namespace hw
