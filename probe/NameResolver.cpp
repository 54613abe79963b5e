#include "probe/NameResolver.h"

#include "core/HostGroup.h"
#include "core/Messages.h"
#include "platform/Resolver.h"

namespace hw {

CNameResolver::CNameResolver(int group, ForwardLookup lookup, ForwardLookup6 lookup6)
    : group_(group), lookup_(std::move(lookup)), lookup6_(std::move(lookup6)) {
  if (!lookup6_) {
    if (lookup_) {
      lookup6_ = [](const std::string&, Ip6Address&) { return kResolveNotFound; };
    } else {
      lookup6_ = [](const std::string& n, Ip6Address& a) {
        bool v4 = false, v6 = false;
        uint32_t ignored = 0;
        if (ResolveNameBoth(n, v4, ignored, v6, a) != kResolveOk || !v6) return kResolveNotFound;
        return kResolveOk;
      };
    }
  }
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
    uint8_t preference;
    {
      HostGroup::ReadScope scope(g, readerId_);
      host = g.Slot(i);
      if (host == nullptr || host->byHostName.load() == 0 || host->IsDeleted()) continue;
      // Slot before generation: a record that refilled the slot after ClearHosts is
      // always seen together with the generation that ClearHosts raised.
      generation = g.Generation();
      name = host->HostName();
      preference = host->addressPreference.load();
    }
    if (ParseInetAddr(name) != kInetNone) continue;  // a dotted address is no name
    // The lookups the host's preference asks for, in its order; an IPv6 address as
    // the name is taken as it is.
    uint32_t found = 0;
    bool v4 = false, v6 = false;
    Ip6Address found6;
    if (ParseIpv6(name, found6)) {
      v6 = !found6.IsZero();
    } else {
      const bool v6First = preference == kPreferIpv6 || preference == kIpv6Only;
      if (v6First) v6 = lookup6_(name, found6) == kResolveOk && !found6.IsZero();
      if (!v6 && preference != kIpv6Only) v4 = lookup_(name, found) == kResolveOk && found != kInetNone;
      if (!v4 && !v6 && preference == kPreferIpv4) v6 = lookup6_(name, found6) == kResolveOk && !found6.IsZero();
    }
    if (!v4 && !v6) continue;
    if (v6) {
      HostGroup::ReadScope scope(g, readerId_);
      if (g.Slot(i) != host || g.Generation() != generation) continue;
      if (host->byHostName.load() == 0 || host->IsDeleted() || host->HostName() != name) continue;
      if (host->IsIpv6() && host->Ipv6Address() == found6) continue;
      // The address first, then the family: a pass that sees the family finds the address.
      host->SetIpv6Address(found6);
      host->family.store(kFamilyIpv6, std::memory_order_release);
      host->ipAddress.store(0);
      MessageTarget* window = g.window.load();
      if (window != nullptr) window->Send(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(host), 0);
      continue;
    }

    HostGroup::ReadScope scope(g, readerId_);
    // The user may have emptied the table, edited the host or deleted it meanwhile:
    // the answer is only for the host and name that were looked up.
    if (g.Slot(i) != host || g.Generation() != generation) continue;
    if (host->byHostName.load() == 0 || host->IsDeleted() || host->HostName() != name) continue;
    if (host->ipAddress.load() == found && !host->IsIpv6()) continue;
    host->ipAddress.store(found);
    host->family.store(kFamilyIpv4, std::memory_order_release);
    // Sent inside the scope: the record stays allocated until the view has handled it.
    MessageTarget* window = g.window.load();
    if (window != nullptr) window->Send(WM_ADDRESS_CHANGED, reinterpret_cast<WPARAM>(host), 0);
  }
}

}  // namespace hw
