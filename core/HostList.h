#pragma once
// The host list: the rows the user sees, in their order, over host group 0. Row r
// shows the host in slot RowToSlot[r]; RowCount rows are in use; a listed host's `row`
// is its row number and a deleted host has no row (`row` -1, flags bit 0 set). Every
// walk over the listed hosts and every row operation of the windows and the command
// line goes through here, so the Qt model only has to announce what changed.
//
// Everything here runs on the window thread. No operation allocates per row.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/HostGroup.h"
#include "core/HostRecord.h"

namespace hw {

// Set by every user change of the hosts or the settings (add, edit, delete, move,
// suspend, resume, Setup's OK); the configuration image goes to the store at exit or
// Export while it is set. Sorting does not set it.
extern bool hostsChanged;

// Rows first..last, both included.
struct RowRange {
  uint32_t first = 0;
  uint32_t last = 0;
};

// The host shown in `row`, or null when the row is not in use.
HostRecord* HostAtRow(uint32_t row);

// Calls f(row, host) for every listed host in row order.
template <class F>
void ForEachListedHost(F&& f) {
  HostGroup* g = hostGroups[0];
  for (uint32_t r = 0; g != nullptr && r < RowCount; ++r) {
    HostRecord* h = g->Slot(RowToSlot[r]);
    if (h != nullptr && !h->IsDeleted()) f(r, *h);
  }
}

// The number of listed hosts.
uint32_t ListedHostCount();

// Appends a host with its initial values as the new last row (the slot after the
// last one used), or null when the table is full. The caller fills in its fields
// through ApplyHostRules or the host entry checks.
HostRecord* AppendHost();

// Every live slot in slot order becomes a row again (after Import, Import & Append,
// or anything that left the rows out of step). Returns RowCount.
uint32_t ReloadRows();

// Marks every host in `ranges` deleted (row -1, flags bit 0 set, bit 1 cleared) and
// closes the gaps in one pass, so RowToSlot and every `row` stay consistent. Ranges
// may come in any order and may overlap; rows past RowCount are ignored. Sets
// hostsChanged when a host was deleted. Returns the number of hosts deleted.
uint32_t DeleteRows(std::span<const RowRange> ranges);

// What an undo of DeleteRows needs: the rows as they were just before it, with the
// host of each, and the table's generation then.
struct RowsBefore {
  std::vector<uint32_t> rowToSlot;
  std::vector<HostRecord*> hosts;
  uint64_t generation = 0;
  // The hosts that had a parent, and its identity: deleting a parent leaves its
  // children without one, and the undo gives it back.
  std::vector<std::pair<HostRecord*, std::string>> parents;
};
void SaveRows(RowsBefore& before);
// Brings the deleted hosts of `before` back and the rows into that order. Refused
// (false, nothing changed) once the table was emptied or a slot holds another host.
// Sets hostsChanged.
bool RestoreRows(const RowsBefore& before);

// Moves the host in `row` one row up or down, exchanging it with its neighbour.
// Returns the host's new row, or -1 (nothing changed, hostsChanged untouched) when the
// row is not in use or already at that edge.
int MoveRowUp(uint32_t row);
int MoveRowDown(uint32_t row);

// Sets (suspended true) or clears bit 0 of `options` for every host in `ranges`; sets
// hostsChanged when any row was in range. Returns the number of hosts changed.
uint32_t SetSuspended(std::span<const RowRange> ranges, bool suspended);

inline constexpr int kHostListColumns = 8;

// The sort directions of the list: one flag per column, all 0 at the start, so the
// first click on a column sorts ascending and each column keeps its own direction.
struct HostListSort {
  std::array<uint8_t, 128> sortAscending{};
};

// Toggles the column's direction and sorts the rows by it (column 0 name, 1 address
// then host name, 2 probe result, 3 TTL, 4 statistics text, 5 sent, 6 received,
// 7 loss rate), then renumbers every host's `row`. Stable: hosts with equal keys keep
// the order they had. Hosts keep their flags,
// so a host marked selected (kHostFlagSelected) is still marked wherever it ends.
// Returns false, doing nothing, for a column outside 0..7.
bool SortByColumn(HostListSort& sort, int column);

// -1, 0 or 1: the ascending order of two hosts by a column.
int CompareHosts(const HostRecord& a, const HostRecord& b, int column);

}  // namespace hw
