#include "probe/NameResolver.h"

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/Resolver.h"

namespace hw {

CNameResolver::CNameResolver(int group, ForwardLookup lookup) : group_(group), lookup_(std::move(lookup)) {
  if (!lookup_) lookup_ = [](const std::string& n, uint32_t& a) { return ResolveName(n, a); };
  SetPeriod(kNameResolverPeriodMs);
}

int CNameResolver::Exit() {
  if (HostGroup* g = GroupAt(group_); g != nullptr && readerId_ >= 0) g->UnregisterReader(readerId_);
  readerId_ = -1;
  return 0;
}

void CNameResolver::Work() {
  if (GroupAt(group_) == nullptr) return;
  HostGroup& g = *GroupAt(group_);
  // The group may be created after the worker started; take a reader id on first use.
  if (readerId_ < 0) readerId_ = g.RegisterReader();
  if (readerId_ < 0) return;  // without an id the records could be freed under us

  uint32_t n = g.count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n && !stopRequested.load(); ++i) {
    HostRecord* host;
    std::string name;
    uint64_t generation;
    {
      HostGroup::ReadScope scope(g, readerId_);
      host = g.Slot(i);
      if (host == nullptr || host->byHostName.load() == 0 || host->IsDeleted()) continue;
      // Slot before generation: a record that refilled the slot after ClearHosts is
      // always seen together with the generation that ClearHosts raised.
      generation = g.Generation();
      name = host->HostName();
    }
    if (ParseInetAddr(name) != kInetNone) continue;  // a dotted address is no name
    uint32_t found = 0;
    if (lookup_(name, found) != kResolveOk) continue;
    if (found == kInetNone) continue;

    HostGroup::ReadScope scope(g, readerId_);
    // The user may have emptied the table, edited the host or deleted it meanwhile:
    // the answer is only for the host and name that were looked up.
    if (g.Slot(i) != host || g.Generation() != generation) continue;
    if (host->byHostName.load() == 0 || host->IsDeleted() || host->HostName() != name) continue;
    if (host->ipAddress.load() == found) continue;
    host->ipAddress.store(found);
    // Sent inside the scope: the record stays allocated until the view has handled it.
    MessageTarget* window = g.window.load();
    if (window != nullptr) window->Send(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(host), 0);
  }
}

}  // namespace hw
