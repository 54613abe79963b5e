#include "ui/lists/HostListView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>

#include "ui/lists/HostFilterModel.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/ReportView.h"

namespace hw {

std::vector<RowRange> SelectedRowRanges(const QItemSelection& selection) {
  std::vector<RowRange> ranges;
  ranges.reserve(static_cast<size_t>(selection.size()));
  for (const QItemSelectionRange& r : selection) {
    if (!r.isValid() || r.top() < 0) continue;
    ranges.push_back({static_cast<uint32_t>(r.top()), static_cast<uint32_t>(r.bottom())});
  }
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
  // Cells of one row selected apart, and rows selected one by one, become one range.
  size_t kept = 0;
  for (const RowRange& r : ranges) {
    if (kept > 0 && r.first <= ranges[kept - 1].last + 1) {
      ranges[kept - 1].last = std::max(ranges[kept - 1].last, r.last);
    } else {
      ranges[kept++] = r;
    }
  }
  ranges.resize(kept);
  return ranges;
}

HostListView::HostListView(HostListModel* model, QWidget* parent)
    : QTableView(parent), model_(model), filter_(new HostFilterModel(model, this)) {
  SetUpReportView(this);
  setModel(model_);
  SetColumnWidths();
  // Sorting is the host list's own (it changes the saved row order): no proxy model
  // and no setSortingEnabled, only the header's clicks.
  horizontalHeader()->setSectionsClickable(true);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &HostListView::SortByColumn);
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    const int row = FirstSelectedRow();
    if (row >= 0) emit editRequested(row);
  });
  emptyHint_ = new QLabel(tr("No hosts yet: Option \u2192 Add IP (Ctrl+A) or Add IP Range (Ctrl+R)"), viewport());
  emptyHint_->setObjectName(QStringLiteral("emptyHint"));
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  emptyHint_->setForegroundRole(QPalette::PlaceholderText);
  emptyHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model_, signal, this, &HostListView::UpdateEmptyHint);
  }
  connect(model_, &QAbstractItemModel::modelReset, this, &HostListView::UpdateEmptyHint);
  UpdateEmptyHint();
  // A list scrolled while it does not have the focus takes the focus first.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &HostListView::TakeFocusToScroll);
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, &HostListView::TakeFocusToScroll);
}

void HostListView::SetColumnWidths() {
  std::array<int, HostListModel::ColumnCount> chars{};
  for (int c = 0; c < HostListModel::ColumnCount; ++c) chars[static_cast<size_t>(c)] = HostListModel::ColumnChars(c);
  SetReportColumnWidths(this, chars);
}

void HostListView::SetFilterText(const QString& text) {
  const bool filter = !text.isEmpty();
  // Cleared: the view leaves the filter before it changes, so that it does not follow
  // the filter's change as well.
  if (filter) filter_->SetFilterText(text);
  if (filter == filtered_) return;
  // The view changes its model only when the filter comes or goes, so an unfiltered
  // list works on the host list model itself; the columns keep their widths and order.
  const QByteArray header = horizontalHeader()->saveState();
  filtered_ = filter;
  setModel(filtered_ ? static_cast<QAbstractItemModel*>(filter_) : model_);
  horizontalHeader()->restoreState(header);
  if (!filter) filter_->SetFilterText(text);
  emit modelSwitched();
}

QString HostListView::filterText() const { return filtered_ ? filter_->filterText() : QString(); }

QModelIndex HostListView::ViewIndex(int row, int column) const {
  const QModelIndex index = model_->index(row, column);
  return filtered_ ? filter_->mapFromSource(index) : index;
}

int HostListView::ListRow(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  return filtered_ ? filter_->mapToSource(index).row() : index.row();
}

std::vector<RowRange> HostListView::SelectedRanges() const {
  if (selectionModel() == nullptr) return {};
  std::vector<RowRange> shown = SelectedRowRanges(selectionModel()->selection());
  if (!filtered_) return shown;
  // The shown rows stand for rows of the host list in the same order: runs of them
  // that follow each other there become one range.
  std::vector<RowRange> rows;
  for (const RowRange& r : shown) {
    for (uint32_t v = r.first; v <= r.last; ++v) {
      const int row = filter_->mapToSource(filter_->index(static_cast<int>(v), 0)).row();
      if (row < 0) continue;
      const auto u = static_cast<uint32_t>(row);
      if (!rows.empty() && rows.back().last + 1 == u)
        rows.back().last = u;
      else
        rows.push_back({u, u});
    }
  }
  return rows;
}

int HostListView::FirstSelectedRow() const {
  const std::vector<RowRange> ranges = SelectedRanges();
  return ranges.empty() ? -1 : static_cast<int>(ranges.front().first);
}

void HostListView::DeleteSelected() {
  const std::vector<RowRange> ranges = SelectedRanges();
  if (ranges.empty()) return;
  const int scrolled = verticalScrollBar()->value();
  model_->DeleteHostRows(ranges);
  // Nothing is selected afterwards; the keyboard carries on from where the first
  // deleted row was, and a reset does not throw the user back to the top.
  const int rows = model_->rowCount();
  if (rows > 0) {
    const int current = std::min(static_cast<int>(ranges.front().first), rows - 1);
    const QModelIndex index = ViewIndex(current);
    if (index.isValid()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  }
  verticalScrollBar()->setValue(scrolled);
}

void HostListView::MoveSelected(bool up) {
  const int s = FirstSelectedRow();
  if (s < 0) return;
  const int t = up ? model_->MoveHostUp(static_cast<uint32_t>(s)) : model_->MoveHostDown(static_cast<uint32_t>(s));
  if (t < 0) return;
  // Only the moved row's selection follows it; other selected rows keep their place.
  QItemSelectionModel* sm = selectionModel();
  sm->select(ViewIndex(s), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  sm->select(ViewIndex(t), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sm->setCurrentIndex(ViewIndex(t), QItemSelectionModel::NoUpdate);
  scrollTo(ViewIndex(t), QAbstractItemView::EnsureVisible);
}

void HostListView::SelectRows(uint32_t first, uint32_t count) {
  if (count == 0 || first >= static_cast<uint32_t>(model_->rowCount())) return;
  const int last = static_cast<int>(std::min<uint64_t>(uint64_t{first} + count, model_->rowCount()) - 1);
  QItemSelection selection;
  if (!filtered_) {
    selection.select(model_->index(static_cast<int>(first), 0), model_->index(last, 0));
  } else {
    for (int r = static_cast<int>(first); r <= last; ++r) {
      const QModelIndex shown = ViewIndex(r);
      if (shown.isValid()) selection.select(shown, shown);
    }
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const QModelIndex current = ViewIndex(static_cast<int>(first));
  if (!current.isValid()) return;
  selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  scrollTo(current, QAbstractItemView::PositionAtCenter);
}

void HostListView::MoveSelectedUp() { MoveSelected(true); }

void HostListView::MoveSelectedDown() { MoveSelected(false); }

void HostListView::SuspendSelected() {
  const std::vector<RowRange> ranges = SelectedRanges();
  if (!ranges.empty()) model_->SuspendHostRows(ranges, true);
}

void HostListView::ResumeSelected() {
  const std::vector<RowRange> ranges = SelectedRanges();
  if (!ranges.empty()) model_->SuspendHostRows(ranges, false);
}

void HostListView::SortByColumn(int column) {
  model_->SortByColumn(column);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSortIndicator(column,
                                       model_->SortAscending(column) ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void HostListView::SortBy(int column, bool ascending) {
  model_->SortBy(column, ascending);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void HostListView::UpdateEmptyHint() {
  emptyHint_->setVisible(model_->rowCount() == 0);
  emptyHint_->setGeometry(viewport()->rect());
}

void HostListView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  emptyHint_->setGeometry(viewport()->rect());
}

void HostListView::TakeFocusToScroll() {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
}

void HostListView::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_ == nullptr) {
    event->ignore();
    return;
  }
  menu_->exec(event->globalPos());
  event->accept();
}

void HostListView::keyPressEvent(QKeyEvent* event) {
  if (IsWindowKey(event)) {
    event->ignore();
    return;
  }
  QTableView::keyPressEvent(event);
}

void HostListView::wheelEvent(QWheelEvent* event) {
  TakeFocusToScroll();
  QTableView::wheelEvent(event);
}

void HostListView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) SetColumnWidths();
}

bool HostListView::viewportEvent(QEvent* event) {
  // Only a cut-off cell has a tooltip: the whole text of it.
  if (event->type() == QEvent::ToolTip) {
    ShowCutOffToolTip(this, static_cast<QHelpEvent*>(event));
    return true;
  }
  return QTableView::viewportEvent(event);
}

}  // namespace hw
