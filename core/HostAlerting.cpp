#include "core/HostAlerting.h"

#include <cstdio>
#include <unordered_map>

#include "core/HostEntry.h"
#include "core/HostList.h"
#include "core/HostRecord.h"
#include "core/LineText.h"

namespace hw {

std::string HostIdentity(const HostRecord& host) {
  return host.byHostName.load() != 0 ? host.HostName() : DottedAddress(host.ipAddress.load());
}

bool HasIdentity(const HostRecord& host, std::string_view identity) {
  if (host.byHostName.load() != 0) return host.HostNameIs(identity);
  // The dotted address without a string: this runs at every decision of a child.
  const uint32_t a = host.ipAddress.load();
  const auto* b = reinterpret_cast<const uint8_t*>(&a);
  char text[16];
  int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return n > 0 && identity == std::string_view(text, static_cast<size_t>(n));
}

HostRecord* FindParent(HostRecord& host) {
  HostAlerting& a = host.alerting;
  if (a.parent.empty()) return nullptr;
  HostRecord* cached = a.parentCache;
  if (cached != nullptr && cached != &host && !cached->IsDeleted() && HasIdentity(*cached, a.parent)) return cached;
  a.parentCache = nullptr;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (a.parentCache == nullptr && &h != &host && HasIdentity(h, a.parent)) a.parentCache = &h;
  });
  return a.parentCache;
}

namespace {

// The listed host of an identity (the first in row order), or null.
HostRecord* HostOfIdentity(std::string_view identity, const HostRecord* except) {
  HostRecord* found = nullptr;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (found == nullptr && &h != except && HasIdentity(h, identity)) found = &h;
  });
  return found;
}

}  // namespace

bool ParentMakesLoop(const HostRecord& host, std::string_view identity) {
  if (identity.empty()) return false;
  if (HasIdentity(host, identity)) return true;
  // Up the chain from the new parent: reaching the host closes a loop. A chain is at
  // most as long as the list, so the walk ends on a loop that does not pass the host.
  HostRecord* p = HostOfIdentity(identity, &host);
  for (uint32_t steps = ListedHostCount() + 1; p != nullptr && steps > 0; --steps) {
    if (p == &host) return true;
    if (p->alerting.parent.empty()) return false;
    if (HasIdentity(host, p->alerting.parent)) return true;
    p = HostOfIdentity(p->alerting.parent, p);
  }
  return false;
}

std::string ParentLoopMessage(const HostRecord& host, std::string_view identity) {
  if (HasIdentity(host, identity)) return "a host cannot be its own parent: " + EscapeControls(std::string(identity));
  return "the parent " + EscapeControls(std::string(identity)) + " would make a loop of parents: it is behind " +
         EscapeControls(HostIdentity(host)) + " itself";
}

uint32_t DropBrokenParents(std::vector<std::string>* warnings) {
  uint32_t dropped = 0;
  auto drop = [&](HostRecord& h, const std::string& why) {
    if (warnings != nullptr) warnings->push_back(HostLabel(h) + ": " + why + "; it has no parent now");
    h.alerting.parent.clear();
    h.alerting.parentCache = nullptr;
    ++dropped;
  };
  std::unordered_map<std::string, HostRecord*> byIdentity;
  ForEachListedHost([&](uint32_t, HostRecord& h) { byIdentity.emplace(HostIdentity(h), &h); });
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (h.alerting.parent.empty()) return;
    auto it = byIdentity.find(h.alerting.parent);
    if (it == byIdentity.end() || it->second == &h)
      drop(h, "the parent " + EscapeControls(h.alerting.parent) + " is not listed");
  });
  // Loops: walk up from every host; a host met twice on one walk closes a loop.
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    HostRecord* p = &h;
    for (uint32_t steps = 0; p != nullptr && !p->alerting.parent.empty(); ++steps) {
      auto it = byIdentity.find(p->alerting.parent);
      HostRecord* next = it != byIdentity.end() ? it->second : nullptr;
      if (next == &h || steps > byIdentity.size()) {
        drop(*p, "the parent " + EscapeControls(p->alerting.parent) + " made a loop of parents");
        break;
      }
      p = next;
    }
  });
  return dropped;
}

const char* AlertEventName(int32_t kind) {
  switch (kind) {
    case kAlertRttOver:
      return "round trip is over the limit";
    case kAlertRttBack:
      return "round trip is back within the limit";
    case kAlertFlapping:
      return "point is flapping";
    case kAlertFlapStopped:
      return "point stopped flapping";
    default:
      return "";
  }
}

bool IsUpEvent(const HostRecord& host) {
  switch (host.alerting.eventKind) {
    case kAlertRttOver:
    case kAlertFlapping:
      return false;
    case kAlertRttBack:
      return true;
    default:  // a state, or where flapping settled
      return host.eventState == 0;
  }
}

}  // namespace hw
