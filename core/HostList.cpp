#include "core/HostList.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

namespace hw {

bool hostsChanged = false;

namespace {

HostGroup* Group() { return hostGroups[0]; }

template <class T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The loss rate in units of 1/10000 of a percentage point, cut toward zero. Rates
// that fall in the same unit compare equal; unlike a cut difference of two rates this
// is a true ordering, which the sort needs to stay inside its range.
int64_t RateUnits(float rate) { return static_cast<int64_t>(std::trunc(static_cast<double>(rate) * 10000.0)); }

int Move(uint32_t s, uint32_t t) {
  HostRecord* a = HostAtRow(s);
  HostRecord* b = HostAtRow(t);
  if (a == nullptr || b == nullptr) return -1;
  std::swap(RowToSlot[s], RowToSlot[t]);
  a->row = static_cast<int32_t>(t);
  b->row = static_cast<int32_t>(s);
  hostsChanged = true;
  return static_cast<int>(t);
}

}  // namespace

HostRecord* HostAtRow(uint32_t row) {
  HostGroup* g = Group();
  if (g == nullptr || row >= RowCount) return nullptr;
  return g->Slot(RowToSlot[row]);
}

uint32_t ListedHostCount() {
  uint32_t n = 0;
  ForEachListedHost([&](uint32_t, HostRecord&) { ++n; });
  return n;
}

HostRecord* AppendHost() { return AddHost(0); }

uint32_t ReloadRows() {
  HostGroup* g = Group();
  uint32_t rows = 0;
  uint32_t n = g != nullptr ? g->count.load(std::memory_order_relaxed) : 0;
  for (uint32_t s = 0; s < n && rows < RowToSlot.size(); ++s) {
    HostRecord* h = g->Slot(s);
    if (h == nullptr || h->IsDeleted()) continue;
    RowToSlot[rows] = s;
    h->row = static_cast<int32_t>(rows++);
  }
  RowCount = rows;
  return rows;
}

uint32_t DeleteRows(std::span<const RowRange> ranges) {
  HostGroup* g = Group();
  if (g == nullptr) return 0;
  uint32_t deleted = 0;
  for (const RowRange& range : ranges) {
    for (uint32_t r = range.first; r <= range.last && r < RowCount; ++r) {
      HostRecord* h = g->Slot(RowToSlot[r]);
      if (h == nullptr || h->row < 0) continue;
      h->row = -1;
      uint32_t f = h->flags.load(std::memory_order_relaxed);
      h->flags.store((f | kHostFlagDeleted) & ~kHostFlagUnusable, std::memory_order_relaxed);
      g->RetireSlot(static_cast<uint16_t>(RowToSlot[r]));
      ++deleted;
    }
  }
  if (deleted == 0) return 0;
  uint32_t kept = 0;
  for (uint32_t r = 0; r < RowCount; ++r) {
    HostRecord* h = g->Slot(RowToSlot[r]);
    if (h == nullptr || h->row < 0) continue;
    RowToSlot[kept] = RowToSlot[r];
    h->row = static_cast<int32_t>(kept++);
  }
  RowCount = kept;
  hostsChanged = true;
  // A deleted parent leaves its children without one (unless another listed host has
  // its address or name). Only lists that use parents pay for the walk.
  bool parents = false;
  ForEachListedHost([&](uint32_t, const HostRecord& h) { parents = parents || !h.alerting.parent.empty(); });
  if (parents) DropBrokenParents(nullptr);
  return deleted;
}

void SaveRows(RowsBefore& before) {
  HostGroup* g = Group();
  before.rowToSlot.assign(RowToSlot.begin(), RowToSlot.begin() + RowCount);
  before.hosts.resize(RowCount);
  for (uint32_t r = 0; r < RowCount; ++r) before.hosts[r] = g != nullptr ? g->Slot(RowToSlot[r]) : nullptr;
  before.generation = g != nullptr ? g->Generation() : 0;
  before.parents.clear();
  for (HostRecord* h : before.hosts) {
    if (h != nullptr && !h->alerting.parent.empty()) before.parents.emplace_back(h, h->alerting.parent);
  }
}

bool RestoreRows(const RowsBefore& before) {
  HostGroup* g = Group();
  if (g == nullptr || g->Generation() != before.generation || before.rowToSlot.size() > RowToSlot.size()) return false;
  // A slot given to a new host raises the generation, so every slot still holds the
  // host it held; checked all the same before anything changes.
  // And the rows listed now are those of `before` that were kept: nothing was added.
  uint32_t kept = 0;
  for (size_t r = 0; r < before.rowToSlot.size(); ++r) {
    if (before.hosts[r] == nullptr || g->Slot(before.rowToSlot[r]) != before.hosts[r]) return false;
    if (!before.hosts[r]->IsDeleted()) ++kept;
  }
  if (kept != RowCount) return false;
  for (size_t r = 0; r < before.rowToSlot.size(); ++r) {
    HostRecord* h = before.hosts[r];
    h->flags.fetch_and(~kHostFlagDeleted, std::memory_order_relaxed);
    RowToSlot[r] = before.rowToSlot[r];
    h->row = static_cast<int32_t>(r);
  }
  RowCount = static_cast<uint32_t>(before.rowToSlot.size());
  g->ReviveSlots();
  // The parents the delete took away; a parent given since stays.
  for (const auto& [h, parent] : before.parents) {
    if (!h->alerting.parent.empty()) continue;
    h->alerting.parent = parent;
    h->alerting.parentCache = nullptr;
  }
  hostsChanged = true;
  return true;
}

int MoveRowUp(uint32_t row) { return row == 0 || row >= RowCount ? -1 : Move(row, row - 1); }

int MoveRowDown(uint32_t row) { return row + 1 >= RowCount ? -1 : Move(row, row + 1); }

uint32_t SetSuspended(std::span<const RowRange> ranges, bool suspended) {
  uint32_t changed = 0;
  for (const RowRange& range : ranges) {
    for (uint32_t r = range.first; r <= range.last && r < RowCount; ++r) {
      HostRecord* h = HostAtRow(r);
      if (h == nullptr) continue;
      if (suspended)
        h->options.fetch_or(kHostOptionSuspended);
      else
        h->options.fetch_and(~kHostOptionSuspended);
      ++changed;
    }
  }
  if (changed > 0) hostsChanged = true;
  return changed;
}

int CompareHosts(const HostRecord& a, const HostRecord& b, int column) {
  switch (column) {
    case 0: {
      // std::string compares its bytes as unsigned values; a prefix sorts first.
      int c = a.name.compare(b.name);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case 1: {
      // IPv6 hosts after the IPv4 ones, in the order of their addresses.
      const bool a6 = a.IsIpv6(), b6 = b.IsIpv6();
      if (a6 != b6) return a6 ? 1 : -1;
      if (a6) {
        const Ip6Address x = a.Ipv6Address(), y = b.Ipv6Address();
        if (x != y) return x < y ? -1 : 1;
        return a.CompareHostName(b);
      }
      int c = ThreeWay(ntohl(a.ipAddress.load(std::memory_order_relaxed)),
                       ntohl(b.ipAddress.load(std::memory_order_relaxed)));
      return c != 0 ? c : a.CompareHostName(b);
    }
    case 2:
      return ThreeWay(a.probeResult.load(std::memory_order_relaxed), b.probeResult.load(std::memory_order_relaxed));
    case 3:
      return ThreeWay(a.replyTtl.load(std::memory_order_relaxed), b.replyTtl.load(std::memory_order_relaxed));
    case 4: {
      int c = a.statsText.compare(b.statsText);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case 5:
      return ThreeWay(a.sentCount.load(std::memory_order_relaxed), b.sentCount.load(std::memory_order_relaxed));
    case 6:
      return ThreeWay(a.recvCount.load(std::memory_order_relaxed), b.recvCount.load(std::memory_order_relaxed));
    case 7:
      return ThreeWay(RateUnits(a.lostRate), RateUnits(b.lostRate));
  }
  return 0;
}

bool SortByColumn(HostListSort& sort, int column) {
  HostGroup* g = Group();
  if (column < 0 || column >= kHostListColumns) return false;
  sort.sortAscending[column] ^= 1;
  if (g == nullptr) return true;
  const bool ascending = sort.sortAscending[column] != 0;
  // Every listed row holds a live record (DeleteRows and ReloadRows keep it so).
  auto less = [&](uint32_t x, uint32_t y) {
    const HostRecord* a = g->Slot(x);
    const HostRecord* b = g->Slot(y);
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    int c = CompareHosts(*a, *b, column);
    // Equal keys by their rows before the sort: a stable order without the buffer a
    // stable sort would allocate.
    if (c == 0) return a->row < b->row;
    return ascending ? c < 0 : c > 0;
  };
  std::sort(RowToSlot.begin(), RowToSlot.begin() + RowCount, less);
  for (uint32_t r = 0; r < RowCount; ++r) {
    HostRecord* h = g->Slot(RowToSlot[r]);
    if (h != nullptr) h->row = static_cast<int32_t>(r);
  }
  return true;
}

}  // namespace hw
