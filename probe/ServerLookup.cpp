/*
 * Each Work pass resolves the non-empty names in order through lookup_, checking the stop flag
 * before each one so that a stop skips the names not yet started.
 */
#include "probe/ServerLookup.h"

#include "platform/Resolver.h"

namespace hw {

CServerLookup::CServerLookup(std::array<std::string, 2> names, ForwardLookup lookup)
    : names_(std::move(names)), lookup_(std::move(lookup)) {
  if (!lookup_) lookup_ = [](const std::string& n, uint32_t& a) { return ResolveName(n, a); };
  SetPeriod(kServerLookupPeriodMs);
}

void CServerLookup::Work() {
  for (const std::string& name : names_) {
    if (name.empty() || stopRequested.load()) continue;
    uint32_t ignored = 0;
    lookup_(name, ignored);
  }
}

}  // namespace hw
