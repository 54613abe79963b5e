#include "ui/lists/ReportView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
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
  QHeaderView* rows = view->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(std::max(view->fontMetrics().height(), kImageSize) + 6);
  QHeaderView* columns = view->horizontalHeader();
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setHighlightSections(false);
  columns->setSectionsMovable(false);
  columns->setStretchLastSection(false);
  columns->setSectionResizeMode(QHeaderView::Interactive);
}

void SetReportColumnWidths(QTableView* view, std::span<const int> chars) {
  const int average = view->fontMetrics().averageCharWidth();
  QHeaderView* columns = view->horizontalHeader();
  for (size_t c = 0; c < chars.size(); ++c) columns->resizeSection(static_cast<int>(c), (chars[c] + 2) * average);
  view->verticalHeader()->setDefaultSectionSize(std::max(view->fontMetrics().height(), kImageSize) + 6);
}

bool IsWindowKey(const QKeyEvent* event) {
  return event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy);
}

}  // namespace hw
