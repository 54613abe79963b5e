#pragma once
// The name resolver: every 10 s it looks up the names of the hosts given by host name
// and, when a name now resolves to another address, stores it in the host and has the
// host list redraw the address (WM_ADDRESS_CHANGED). The new address takes effect with
// the host's next echo request; its statistics are kept.
#include <cstdint>
#include <functional>
#include <string>

#include "core/WorkerThread.h"
#include "platform/Ip6Address.h"

namespace hw {

inline constexpr uint32_t kNameResolverPeriodMs = 10000;

// Resolves a name to its first IPv4 address (network order); kResolveOk (0) when found.
// ResolveName of platform/Resolver.h unless a test supplies its own.
using ForwardLookup = std::function<int(const std::string& name, uint32_t& address)>;
// The same for the first IPv6 address. Without one given: the system's resolver when
// the IPv4 lookup is the system's too, else "not found" (a test's IPv4 lookup alone).
using ForwardLookup6 = std::function<int(const std::string& name, Ip6Address& address)>;

class CNameResolver : public CEventWorker {
 public:
  // A host by name takes the address its addressPreference asks for: with IPv4 first
  // (the default) the IPv4 lookup, and the IPv6 one only when that finds nothing.
  explicit CNameResolver(int group = 0, ForwardLookup lookup = {}, ForwardLookup6 lookup6 = {});

  int Exit() override;
  // One walk over the group's hosts. The table is held (ReadScope) only while a host is
  // read or written, never across the blocking lookup.
  void Work() override;

 private:
  int group_;
  int readerId_ = -1;
  ForwardLookup lookup_;
  ForwardLookup6 lookup6_;
};

}  // namespace hw
