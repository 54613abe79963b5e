/*
 * Shows the event list and keeps its newest row in view while the user is at the bottom. Two model
 * signals work as a pair: the one before an insertion records the scroll position in followLast_,
 * the one after it queues a single scroll.
 */
#include "ui/lists/EventListView.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <array>

#include "ui/lists/EventListModel.h"
#include "ui/lists/ReportView.h"

namespace hw {

EventListView::EventListView(EventListModel* model, QWidget* parent) : QTableView(parent), model_(model) {
  SetUpReportView(this);
  setModel(model_);
  SetColumnWidths();
  // Must be measured before the insertion: new rows raise the maximum, and a list at its end would
  // then look scrolled up.
  connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
    const QScrollBar* bar = verticalScrollBar();
    followLast_ = bar->value() >= bar->maximum();
  });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    // One scroll for a burst of events, once the view has laid out its new rows.
    if (!followLast_ || scrollQueued_) return;
    scrollQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared first, so that events arriving from here on can queue another scroll.
          scrollQueued_ = false;
          scrollToBottom();
        },
        Qt::QueuedConnection);
  });
}

void EventListView::SetColumnWidths() {
  std::array<int, EventListModel::ColumnCount> chars{};
  for (int c = 0; c < EventListModel::ColumnCount; ++c) chars[static_cast<size_t>(c)] = EventListModel::ColumnChars(c);
  SetReportColumnWidths(this, chars);
}

void EventListView::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_ == nullptr) {
    // An ignored event goes on to the parent widget.
    event->ignore();
    return;
  }
  menu_->exec(event->globalPos());
  event->accept();
}

void EventListView::keyPressEvent(QKeyEvent* event) {
  // Left to the parent widget, before the table can act on the key itself.
  if (IsWindowKey(event)) {
    event->ignore();
    return;
  }
  QTableView::keyPressEvent(event);
}

void EventListView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // The widths are set in characters, so a new font needs them worked out again.
  if (event->type() == QEvent::FontChange) SetColumnWidths();
}

bool EventListView::viewportEvent(QEvent* event) {
  // Only a cut-off cell has a tooltip: the whole text of it.
  if (event->type() == QEvent::ToolTip) {
    ShowCutOffToolTip(this, static_cast<QHelpEvent*>(event));
    return true;
  }
  return QTableView::viewportEvent(event);
}

}  // namespace hw
