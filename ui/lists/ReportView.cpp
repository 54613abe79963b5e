#include "ui/lists/ReportView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace hw {

namespace {

constexpr int kImageSize = 16;

}  // namespace

void SetUpReportView(QTableView* view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setTextElideMode(Qt::ElideRight);
  view->setIconSize(QSize(kImageSize, kImageSize));
  view->setCornerButtonEnabled(false);
  view->setTabKeyNavigation(false);
  // Rows are easier to follow across eight columns in alternating colours.
  view->setAlternatingRowColors(true);
  QHeaderView* rows = view->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(std::max(view->fontMetrics().height(), kImageSize) + 6);
  QHeaderView* columns = view->horizontalHeader();
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setHighlightSections(false);
  // The user may reorder the columns (the host list remembers the order); the last one
  // takes the room left over.
  columns->setSectionsMovable(true);
  columns->setStretchLastSection(true);
  columns->setSectionResizeMode(QHeaderView::Interactive);
}

void SetReportColumnWidths(QTableView* view, std::span<const int> chars) {
  const int average = view->fontMetrics().averageCharWidth();
  QHeaderView* columns = view->horizontalHeader();
  for (size_t c = 0; c < chars.size(); ++c) columns->resizeSection(static_cast<int>(c), (chars[c] + 2) * average);
  view->verticalHeader()->setDefaultSectionSize(std::max(view->fontMetrics().height(), kImageSize) + 6);
}

bool ShowCutOffToolTip(QTableView* view, QHelpEvent* event) {
  const QModelIndex index = view->indexAt(event->pos());
  // A cell with a tooltip of its own (the round trips in µs) shows it, cut off or not.
  if (const QString own = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString(); !own.isEmpty()) {
    QToolTip::showText(event->globalPos(), own, view->viewport(), view->visualRect(index));
    return true;
  }
  const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
  if (text.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  // The room the text has: the cell, less its margins and the picture of column 0.
  const QRect cell = view->visualRect(index);
  int room = cell.width() - 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  if (index.data(Qt::DecorationRole).isValid()) room -= view->iconSize().width() + 4;
  if (view->fontMetrics().horizontalAdvance(text) <= room) {
    QToolTip::hideText();
    return false;
  }
  QToolTip::showText(event->globalPos(), text, view->viewport(), cell);
  return true;
}

bool IsWindowKey(const QKeyEvent* event) {
  return event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy);
}

}  // namespace hw
