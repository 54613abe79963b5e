#include "ui/lists/HostListModel.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <array>
#include <limits>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostRecord.h"
#include "core/HostShare.h"
#include "probe/HostMonitor.h"
#include "probe/HostText.h"
#include "ui/TextConvert.h"
#include "ui/lists/StateImages.h"

namespace hw {

namespace {

struct ColumnInfo {
  const char* title;
  int chars;
};

constexpr ColumnInfo kColumns[HostListModel::ColumnCount] = {
    {"Description", 20},           {"Ip Address / Host Name", 32}, {"Ping State", 18},    {"TTL", 6},
    {"RTT: Min/Max/Aver/Cur", 28}, {"All send requests", 23},      {"All get reply", 16}, {"Lost rate", 15},
};

constexpr uint32_t kNoSlot = std::numeric_limits<uint32_t>::max();

bool IsSuspended(const HostRecord& host) { return host.IsSuspended(); }

// Suspended rows are drawn half way between the text and its background: the grey of
// a light theme (128, 128, 128 on white), and still readable on a dark one.
QBrush SuspendedBrush() {
  const QPalette palette = QGuiApplication::palette();
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  return QBrush(
      QColor((text.red() + base.red()) / 2, (text.green() + base.green()) / 2, (text.blue() + base.blue()) / 2));
}

}  // namespace

const char* HostListModel::ColumnTitle(int column) {
  return column >= 0 && column < ColumnCount ? kColumns[column].title : "";
}

int HostListModel::ColumnChars(int column) { return column >= 0 && column < ColumnCount ? kColumns[column].chars : 0; }

HostListModel::HostListModel(QObject* parent)
    : QAbstractTableModel(parent), rows_(static_cast<int>(RowCount)), marked_(static_cast<size_t>(rows_), 0) {
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(kRefreshDelayMs);
  connect(&refreshTimer_, &QTimer::timeout, this, &HostListModel::FlushRefreshes);
}

int HostListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int HostListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString HostListModel::CellText(const HostRecord& host, int column) {
  // A host that has not had its first UpdateHostState (just added, statsText not yet
  // written) shows its name and its address alone; the rest stays empty until then.
  const bool filled = !host.statsText.empty();
  // Another machine's share probes this host; this one only lists it.
  const bool otherShare = (host.flags.load(std::memory_order_relaxed) & kHostFlagOtherShare) != 0;
  if (otherShare && column == kPingState) return QString::fromLatin1("watched by share %1").arg(HostShareOf(host));
  switch (column) {
    case kDescription:
      return FromStored(host.name);
    case kAddress:
      return filled ? FromStored(AddressText(host)) : QString::fromLatin1(HostAddressText(host));
    case kPingState:
      return filled ? QString::fromLatin1(ProbeResultText(host.probeResult.load(std::memory_order_relaxed)))
                    : QString();
    case kTtl:
      return filled ? QString::number(host.replyTtl.load(std::memory_order_relaxed)) : QString();
    case kRtt:
      return QString::fromLatin1(host.statsText.data(), static_cast<qsizetype>(host.statsText.size()));
    case kSent:
      return filled ? QString::number(host.sentCount.load(std::memory_order_relaxed)) : QString();
    case kReceived:
      return filled ? QString::number(host.recvCount.load(std::memory_order_relaxed)) : QString();
    case kLostRate:
      return filled ? QString::fromLatin1(host.lostRateText,
                                          static_cast<qsizetype>(qstrnlen(host.lostRateText, sizeof host.lostRateText)))
                    : QString();
    default:
      return QString();
  }
}

// The round trips to the microsecond, from the kernel's stamps, where the column shows
// whole ms: "last 0.046 ms; min 0.041, max 0.052, avg 0.047 ms". None before a reply.
QString RoundTripToolTip(const HostRecord& host) {
  if (host.recvCount.load(std::memory_order_relaxed) == 0) return {};
  const auto ms = [](uint32_t micros) { return QString::number(micros / 1000.0, 'f', 3); };
  return QStringLiteral("last %1 ms; min %2, max %3, avg %4 ms")
      .arg(ms(host.lastRttMicros), ms(host.minRttMicros), ms(host.maxRttMicros), ms(host.avgRttMicros));
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= ColumnCount) return QVariant();
  const HostRecord* host = HostAtRow(static_cast<uint32_t>(index.row()));
  if (host == nullptr) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(*host, index.column());
    case Qt::DecorationRole:
      if (index.column() == kDescription) return StateIcon(host->eventState);
      return QVariant();
    case Qt::ToolTipRole:
      if (index.column() == kRtt) return RoundTripToolTip(*host);
      return QVariant();
    case Qt::ForegroundRole:
      // Other rows take the palette's text colour, so a dark theme stays readable.
      if (IsSuspended(*host) || (host->flags.load(std::memory_order_relaxed) & kHostFlagOtherShare) != 0)
        return SuspendedBrush();
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant HostListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return QVariant();
}

Qt::ItemFlags HostListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void HostListModel::MarkRow(int row) {
  if (reloading_ || row < 0 || row >= rows_) return;
  marked_[static_cast<size_t>(row)] = 1;
  if (markedFirst_ > markedLast_) {
    markedFirst_ = markedLast_ = row;
    refreshTimer_.start();
    return;
  }
  markedFirst_ = std::min(markedFirst_, row);
  markedLast_ = std::max(markedLast_, row);
}

// The address text and the state image change with a reply or a state decision as the
// other columns do, and as often (a whole table can go down at once): they wait for the
// same refresh, which tells every column and role of the row.
void HostListModel::RefreshRow(int row) { MarkRow(row); }

void HostListModel::RefreshAddressColumn(int row) { MarkRow(row); }

// The image is always the host's eventState, which data() reads.
void HostListModel::SetRowImage(int row, int) { MarkRow(row); }

void HostListModel::FlushRefreshes() {
  refreshTimer_.stop();
  const int first = markedFirst_;
  const int last = std::min(markedLast_, rows_ - 1);
  if (first > last) {
    DropAllMarks();
    return;
  }
  // Runs of marked rows, counted first so that too many become one range.
  size_t runs = 0;
  for (int r = first; r <= last; ++r) {
    if (marked_[static_cast<size_t>(r)] != 0 && (r == first || marked_[static_cast<size_t>(r) - 1] == 0)) ++runs;
  }
  if (runs > kMaxRefreshRanges) {
    std::fill(marked_.begin() + first, marked_.begin() + last + 1, uint8_t{0});
    markedFirst_ = 0;
    markedLast_ = -1;
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    return;
  }
  // The marks are cleared before each signal: a view's slot may refresh a row again.
  std::array<RowRange, kMaxRefreshRanges> ranges;
  size_t count = 0;
  for (int r = first; r <= last; ++r) {
    if (marked_[static_cast<size_t>(r)] == 0) continue;
    const int start = r;
    while (r <= last && marked_[static_cast<size_t>(r)] != 0) marked_[static_cast<size_t>(r++)] = 0;
    ranges[count++] = {static_cast<uint32_t>(start), static_cast<uint32_t>(r - 1)};
  }
  markedFirst_ = 0;
  markedLast_ = -1;
  for (const RowRange& range : std::span<const RowRange>(ranges.data(), count)) {
    if (range.last >= static_cast<uint32_t>(rows_)) break;
    emit dataChanged(index(static_cast<int>(range.first), 0), index(static_cast<int>(range.last), ColumnCount - 1));
  }
}

void HostListModel::DropMarks(int first, int last, bool erase) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(marked_.size()) - 1);
  if (first > last) return;
  if (erase) {
    marked_.erase(marked_.begin() + first, marked_.begin() + last + 1);
  } else {
    std::fill(marked_.begin() + first, marked_.begin() + last + 1, uint8_t{0});
  }
  if (markedFirst_ > markedLast_) return;
  // The bounds stay a superset of the marked rows: shifted with the rows below, never
  // narrowed except when nothing is left in them.
  if (erase) {
    const int removed = last - first + 1;
    if (markedLast_ > last) {
      markedLast_ -= removed;
    } else {
      markedLast_ = std::min(markedLast_, first - 1);
    }
    if (markedFirst_ > last) {
      markedFirst_ -= removed;
    } else {
      markedFirst_ = std::min(markedFirst_, first);
    }
  } else if (first <= markedFirst_ && last >= markedLast_) {
    markedFirst_ = 0;
    markedLast_ = -1;
  }
  if (markedFirst_ > markedLast_) refreshTimer_.stop();
}

void HostListModel::DropAllMarks() {
  refreshTimer_.stop();
  marked_.assign(static_cast<size_t>(std::max(rows_, 0)), 0);
  markedFirst_ = 0;
  markedLast_ = -1;
}

void HostListModel::RemoveAllRows() {
  beginResetModel();
  rows_ = 0;
  DropAllMarks();
  endResetModel();
}

void HostListModel::ReloadRows() {
  beginResetModel();
  reloading_ = true;
  rows_ = static_cast<int>(::hw::ReloadRows());
  if (monitor_ != nullptr) ForEachListedHost([this](uint32_t, HostRecord& host) { monitor_->UpdateHostState(host); });
  reloading_ = false;
  DropAllMarks();
  endResetModel();
}

void HostListModel::Resync() {
  beginResetModel();
  rows_ = static_cast<int>(RowCount);
  DropAllMarks();
  endResetModel();
}

void HostListModel::AppendHostRows(uint32_t firstRow, uint32_t count) {
  if (count == 0) return;
  hostsChanged = true;
  const uint64_t end = std::min<uint64_t>(uint64_t{firstRow} + count, RowCount);
  if (firstRow != static_cast<uint32_t>(rows_) || end <= firstRow) {
    // Rows were made or removed that nobody announced: start afresh rather than tell
    // the views something that is not so.
    Resync();
    return;
  }
  beginInsertRows(QModelIndex(), static_cast<int>(firstRow), static_cast<int>(end - 1));
  rows_ = static_cast<int>(end);
  marked_.resize(static_cast<size_t>(rows_), 0);
  endInsertRows();
}

void HostListModel::HostEdited(uint32_t row) {
  HostRecord* host = HostAtRow(row);
  if (host == nullptr || row >= static_cast<uint32_t>(rows_)) return;
  hostsChanged = true;
  if (monitor_ != nullptr) monitor_->UpdateHostState(*host);
  // The user's own edit is shown at once, the name even without a monitor.
  DropMarks(static_cast<int>(row), static_cast<int>(row), false);
  emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), ColumnCount - 1));
}

uint32_t HostListModel::DeleteHostRows(std::span<const RowRange> ranges) {
  if (ranges.empty() || rows_ == 0) return 0;
  uint32_t deleted = 0;
  if (ranges.size() > kMaxRemovalBlocks) {
    beginResetModel();
    deleted = ::hw::DeleteRows(ranges);
    rows_ = static_cast<int>(RowCount);
    DropAllMarks();
    endResetModel();
    return deleted;
  }
  // From the bottom up, so that the rows of the blocks still to come stay where they are.
  bool inStep = true;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const uint32_t first = it->first;
    const uint32_t last = std::min(it->last, static_cast<uint32_t>(rows_) - 1);
    if (first > last || first >= static_cast<uint32_t>(rows_)) continue;
    const RowRange block{first, last};
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(last));
    deleted += ::hw::DeleteRows(std::span<const RowRange>(&block, 1));
    rows_ -= static_cast<int>(last - first + 1);
    DropMarks(static_cast<int>(first), static_cast<int>(last), true);
    endRemoveRows();
    if (static_cast<uint32_t>(rows_) != RowCount) inStep = false;
  }
  if (!inStep) Resync();
  return deleted;
}

int HostListModel::ShownMove(uint32_t row, int moved) {
  if (moved < 0) return -1;
  const int a = std::min(static_cast<int>(row), moved);
  const int b = std::max(static_cast<int>(row), moved);
  if (b < rows_) {
    // The rows between have all changed hosts and are told now; their marks would
    // belong to the hosts that were there before.
    DropMarks(a, b, false);
    emit dataChanged(index(a, 0), index(b, ColumnCount - 1));
  }
  return moved;
}

int HostListModel::MoveHostUp(uint32_t row) {
  if (row >= static_cast<uint32_t>(rows_)) return -1;
  return ShownMove(row, ::hw::MoveRowUp(row));
}

int HostListModel::MoveHostDown(uint32_t row) {
  if (row + 1 >= static_cast<uint32_t>(rows_)) return -1;
  return ShownMove(row, ::hw::MoveRowDown(row));
}

uint32_t HostListModel::SuspendHostRows(std::span<const RowRange> ranges, bool suspended) {
  const uint32_t changed = ::hw::SetSuspended(ranges, suspended);
  if (changed == 0 || rows_ == 0) return changed;
  uint32_t first = std::numeric_limits<uint32_t>::max();
  uint32_t last = 0;
  for (const RowRange& r : ranges) {
    first = std::min(first, r.first);
    last = std::max(last, r.last);
  }
  last = std::min(last, static_cast<uint32_t>(rows_) - 1);
  if (first <= last) {
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), ColumnCount - 1),
                     {Qt::ForegroundRole});
  }
  return changed;
}

void HostListModel::SortByColumn(int column) {
  if (column < 0 || column >= ColumnCount) return;
  // A vertical sort: the selection model then keeps one persistent index per selected
  // row and merges them back into ranges afterwards, instead of one per cell.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList from = persistentIndexList();
  sortSlots_.clear();
  sortSlots_.reserve(static_cast<size_t>(from.size()));
  for (const QModelIndex& i : from) {
    const uint32_t r = static_cast<uint32_t>(i.row());
    sortSlots_.push_back(i.row() >= 0 && r < RowCount ? RowToSlot[r] : kNoSlot);
  }
  ::hw::SortByColumn(sort_, column);
  HostGroup* group = hostGroups[0];
  QModelIndexList to;
  to.reserve(from.size());
  for (qsizetype k = 0; k < from.size(); ++k) {
    const HostRecord* host = group != nullptr && sortSlots_[static_cast<size_t>(k)] != kNoSlot
                                 ? group->Slot(sortSlots_[static_cast<size_t>(k)])
                                 : nullptr;
    to.append(host != nullptr && host->row >= 0 && host->row < rows_ ? index(host->row, from[k].column())
                                                                     : QModelIndex());
  }
  changePersistentIndexList(from, to);
  // Every row may hold another host now, and the views redraw them all.
  DropAllMarks();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace hw
