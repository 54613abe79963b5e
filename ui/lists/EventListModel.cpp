/*
 * Holds the events in a deque and presents them as table rows, with one extra row on top while
 * dropped_ is above zero. AppendEvent() makes room through DropOldest() before it adds a row at
 * the end. Because rowCount() is derived from both events_ and dropped_, each change to either has
 * to sit inside the matching begin and end calls, or the views lose step with the model.
 */
#include "ui/lists/EventListModel.h"

#include <QFont>
#include <algorithm>

#include "ui/TextConvert.h"
#include "ui/lists/StateImages.h"

namespace hw {

namespace {

struct ColumnInfo {
  const char* title;
  int chars;
};

// Indexed by Column, so the order here must be that of the enum.
constexpr ColumnInfo kColumns[EventListModel::ColumnCount] = {
    {"Event", 30},
    {"Description", 30},
    {"Ip Address / Host Name", 40},
    {"Time", 50},
};

}  // namespace

const char* EventListModel::ColumnTitle(int column) {
  return column >= 0 && column < ColumnCount ? kColumns[column].title : "";
}

int EventListModel::ColumnChars(int column) { return column >= 0 && column < ColumnCount ? kColumns[column].chars : 0; }

// The floor of 10 keeps the tenth that DropOldest() removes at one event or more.
EventListModel::EventListModel(QObject* parent, int maxRows)
    : QAbstractTableModel(parent), maxRows_(std::max(maxRows, 10)) {}

int EventListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(events_.size()) + (HasNotice() ? 1 : 0);
}

int EventListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant EventListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return QVariant();
  int row = index.row();
  // Row 0 is the notice, so event n is at row n + 1; the decrement below turns the row back into
  // an index in events_.
  if (HasNotice()) {
    if (row == 0) {
      if (role == Qt::DisplayRole && index.column() == kEvent) return QStringLiteral("Earlier events removed");
      if (role == Qt::DisplayRole && index.column() == kDescription) {
        return QStringLiteral("%1 older events are no longer listed").arg(dropped_);
      }
      if (role == Qt::ToolTipRole) {
        return QStringLiteral(
                   "The event list keeps the newest %1 events; the log file keeps every event it is "
                   "set to log.")
            .arg(maxRows_);
      }
      if (role == Qt::FontRole) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return QVariant();
    }
    --row;
  }
  const EventRow& e = events_[static_cast<size_t>(row)];
  if (role == Qt::DecorationRole) return index.column() == kEvent ? EventIcon(e.image) : QVariant();
  if (role != Qt::DisplayRole) return QVariant();
  switch (index.column()) {
    case kEvent:
      return FromStored(e.eventText);
    case kDescription:
      return FromStored(e.description);
    case kAddress:
      return FromStored(e.address);
    case kTime:
      return FromStored(e.time);
    default:
      return QVariant();
  }
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return QVariant();
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return QVariant();
}

Qt::ItemFlags EventListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Needs a full list, as AppendEvent() ensures. At 20000 events it removes 2000, so the cost of a
// removal is paid once in 2000 appends. The rows told to the views are 0 to 1999 the first time
// and 1 to 2000 once the notice is there.
void EventListModel::DropOldest() {
  const int drop = std::max(1, maxRows_ / 10);
  const int first = HasNotice() ? 1 : 0;
  beginRemoveRows(QModelIndex(), first, first + drop - 1);
  events_.erase(events_.begin(), events_.begin() + drop);
  const bool noticeIsNew = !HasNotice();
  // An existing notice only changes its number, not the row count, so this may happen within the
  // removal.
  if (!noticeIsNew) dropped_ += static_cast<uint64_t>(drop);
  endRemoveRows();
  // The first drop makes the notice appear. Raising dropped_ during the removal would make
  // rowCount() one too high at endRemoveRows(), so the new row gets an insertion of its own.
  if (noticeIsNew) {
    beginInsertRows(QModelIndex(), 0, 0);
    dropped_ = static_cast<uint64_t>(drop);
    endInsertRows();
  } else {
    emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
  }
}

void EventListModel::AppendEvent(const EventRow& row) {
  if (static_cast<int>(events_.size()) >= maxRows_) DropOldest();
  // Taken after the drop, which changes the row count; it includes the notice row.
  const int at = rowCount();
  beginInsertRows(QModelIndex(), at, at);
  events_.push_back(row);
  endInsertRows();
}

void EventListModel::ClearEvents() {
  beginResetModel();
  events_.clear();
  // Takes the notice row away too, which the surrounding reset covers.
  dropped_ = 0;
  endResetModel();
}

}  // namespace hw
