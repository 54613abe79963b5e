#pragma once
// The name resolver: every 10 s it looks up the names of the hosts given by host name
// and, when a name now resolves to another address, stores it in the host and has the
// host list redraw the address (WM_ADDRESS_CHANGED). The new address takes effect with
// the host's next echo request; its statistics are kept.
#include <cstdint>
#include <functional>
#include <string>

#include "core/WorkerThread.h"

namespace hw {

inline constexpr uint32_t kNameResolverPeriodMs = 10000;

// Resolves a name to its first IPv4 address (network order); kResolveOk (0) when found.
// ResolveName of platform/Resolver.h unless a test supplies its own.
using ForwardLookup = std::function<int(const std::string& name, uint32_t& address)>;

class CNameResolver : public CEventWorker {
 public:
  explicit CNameResolver(int group = 0, ForwardLookup lookup = {});

  int Exit() override;
  // One walk over the group's hosts. The table is held (ReadScope) only while a host is
  // read or written, never across the blocking lookup.
  void Work() override;

 private:
  int group_;
  int readerId_ = -1;
  ForwardLookup lookup_;
};

}  // namespace hw
