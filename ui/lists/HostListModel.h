#pragma once
// The host list's rows for Qt: a table over the core host list (core/HostList.h). It
// keeps no copy of the hosts: every data() call finds its host through RowToSlot at
// that moment, so nothing it holds can outlive a ClearHosts. The row operations are
// those of the core host list; this class only tells the views what they changed.
//
// The row count the views know is the model's own (rows_): the host table may change
// beneath it without a word (Import empties and refills it before ReloadRows), and a
// row that is not in use then simply reads as empty until the model is told.
//
// The monitor's refreshes of a row (one per accounted reply, up to 65535 a second) are
// not told at once: the row is marked, and a short timer later tells the marked rows
// as a few contiguous ranges, so the window thread never spends a signal and a repaint
// per reply. Rows inserted, removed, moved or sorted are told at once, and the marks
// follow the rows (or are dropped where the views redraw everything anyway).
#include <QAbstractTableModel>
#include <QTimer>
#include <cstdint>
#include <span>
#include <vector>

#include "config/FileCommands.h"
#include "core/HostList.h"
#include "core/ViewInterfaces.h"

namespace hw {

class HostMonitor;
struct HostRecord;

// The round-trip cell's tooltip: the µs figures in ms with three decimals, empty
// before the host's first reply.
QString RoundTripToolTip(const HostRecord& host);

class HostListModel : public QAbstractTableModel, public HostRows, public ConfigView {
  Q_OBJECT
 public:
  enum Column : int {
    kDescription = 0,
    kAddress,
    kPingState,
    kTtl,
    kRtt,
    kSent,
    kReceived,
    kLostRate,
    ColumnCount,
  };
  static_assert(ColumnCount == kHostListColumns);

  // A column's title and its width in average characters (the width shown is that
  // plus 2, times the font's average character width).
  static const char* ColumnTitle(int column);
  static int ColumnChars(int column);

  // Scattered deletions of more blocks than this are told as one reset: row removals
  // cost the views time per block and per persistent index, a reset costs nothing.
  static constexpr size_t kMaxRemovalBlocks = 32;
  // How long the monitor's row refreshes gather before the views are told of them.
  static constexpr int kRefreshDelayMs = 100;
  // More runs of refreshed rows than this are told as one range from the first to the
  // last: a range costs the views the same whatever its size, and they redraw only
  // the rows they show.
  static constexpr size_t kMaxRefreshRanges = 32;

  explicit HostListModel(QObject* parent = nullptr);

  // The monitor that fills a row's columns after a reload or an edit; may be null.
  void SetMonitor(HostMonitor* monitor) { monitor_ = monitor; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The display text of a cell, as the list shows it.
  static QString CellText(const HostRecord& host, int column);

  // HostRows, from the monitor. All three mark the row for the next refresh.
  void RefreshRow(int row) override;
  void RefreshAddressColumn(int row) override;
  void SetRowImage(int row, int image) override;

  // ConfigView, from the file commands (New Template, Import, Import & Append).
  void RemoveAllRows() override;
  // Every live host becomes a row again in slot order, and UpdateHostState fills it.
  void ReloadRows() override;

  // Rows firstRow .. firstRow + count - 1, already made by AddHost (the host dialogs
  // and the range dialog), become visible; sets hostsChanged.
  void AppendHostRows(uint32_t firstRow, uint32_t count);
  // After the Update IP dialog: the row's state is decided again from the host's new
  // settings and the whole row redrawn; sets hostsChanged. Counters stay as they are.
  void HostEdited(uint32_t row);

  // The row operations of the view, given the selection as ascending, non-overlapping
  // ranges. Each returns what the core operation returns.
  uint32_t DeleteHostRows(std::span<const RowRange> ranges);
  int MoveHostUp(uint32_t row);
  int MoveHostDown(uint32_t row);
  uint32_t SuspendHostRows(std::span<const RowRange> ranges, bool suspended);
  // A header click: the column's direction toggles and the rows are sorted by it. Every
  // persistent index (the selection, the current row) follows its host.
  void SortByColumn(int column);
  // Sorts by the column in the direction given (a remembered layout).
  void SortBy(int column, bool ascending) {
    if (column < 0 || column >= ColumnCount) return;
    sort_.sortAscending[static_cast<size_t>(column)] = ascending ? 0 : 1;  // SortByColumn toggles it
    SortByColumn(column);
  }
  // The direction of the column's last sort (true before its first).
  bool SortAscending(int column) const {
    return column < 0 || column >= ColumnCount || sort_.sortAscending[static_cast<size_t>(column)] != 0;
  }

  // After an undo put the rows back as they were: the views learn them anew.
  void RowsRestored() { Resync(); }

  // Tells the views now of the rows refreshed since the last time (the timer's work).
  void FlushRefreshes();

 private:
  // The views learn the whole table anew (after a change they were not told of).
  void Resync();
  int ShownMove(uint32_t row, int moved);
  void MarkRow(int row);
  // The marks of rows first .. last are dropped (the views are told of them now, or
  // the rows are gone); with erase, the rows below move up with their marks.
  void DropMarks(int first, int last, bool erase);
  void DropAllMarks();

  int rows_ = 0;
  HostMonitor* monitor_ = nullptr;
  HostListSort sort_;
  // While the rows are rebuilt, the monitor's row refreshes are left out: the reset
  // that ends the rebuild redraws everything.
  bool reloading_ = false;
  // The slots of the persistent indexes while the rows are sorted; kept so that a
  // sort does not allocate it anew.
  std::vector<uint32_t> sortSlots_;
  // One mark per shown row: refreshed since the views were last told. The marked rows
  // all lie in markedFirst_ .. markedLast_ (empty when markedFirst_ > markedLast_).
  std::vector<uint8_t> marked_;
  int markedFirst_ = 0;
  int markedLast_ = -1;
  QTimer refreshTimer_;
};

}  // namespace hw
