#pragma once
// The event list's rows: one per event, appended at the bottom, removed all at once by
// Clear Event List. It starts empty at every start; nothing of it is saved.
//
// The list keeps the newest kMaxEventRows events. A tray program that runs for months
// beside a flapping host would otherwise grow without end (every event stays in
// memory); the log file is the record that keeps everything. When the list is full
// the oldest tenth goes at once, and a notice row at the top says how many events are
// no longer listed, so the user sees that the list is not the whole story.
#include <QAbstractTableModel>
#include <cstdint>
#include <deque>

#include "core/ViewInterfaces.h"

namespace hw {

class EventListModel : public QAbstractTableModel, public EventList {
  Q_OBJECT
 public:
  enum Column : int { kEvent = 0, kDescription, kAddress, kTime, ColumnCount };

  static constexpr int kMaxEventRows = 20000;

  static const char* ColumnTitle(int column);
  static int ColumnChars(int column);

  // maxRows: the events kept (at least 10); tests use a small one.
  explicit EventListModel(QObject* parent = nullptr, int maxRows = kMaxEventRows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void AppendEvent(const EventRow& row) override;
  void ClearEvents() override;

  // The events listed, and those dropped from the top since the last clear.
  int eventCount() const { return static_cast<int>(events_.size()); }
  uint64_t droppedCount() const { return dropped_; }
  // The notice row (row 0 while events were dropped).
  bool HasNotice() const { return dropped_ > 0; }

 private:
  void DropOldest();

  const int maxRows_;
  std::deque<EventRow> events_;
  uint64_t dropped_ = 0;
};

}  // namespace hw
