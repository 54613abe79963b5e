/*
 * Puts a table view's selected rows on the clipboard as tab-separated text under a line of column
 * titles.
 */
#include "ui/lists/ListCopy.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QTableView>

#include "ui/lists/HostListView.h"

namespace hw {

namespace {

// Tabs and line breaks inside a cell become spaces, since they would otherwise split it into
// further columns or rows.
QString Cell(QString text) {
  for (QChar& c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  }
  return text;
}

}  // namespace

QString RowsAsText(const QAbstractItemModel& model, std::span<const RowRange> rows) {
  const int columns = model.columnCount();
  QString text;
  for (int c = 0; c < columns; ++c) {
    if (c > 0) text += u'\t';
    text += Cell(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  text += u'\n';
  for (const RowRange& r : rows) {
    // Ranges include their last row and are cut at the model's end: 2 to 4 in a model of 4 rows
    // writes rows 2 and 3.
    for (uint32_t row = r.first; row <= r.last && row < static_cast<uint32_t>(model.rowCount()); ++row) {
      for (int c = 0; c < columns; ++c) {
        if (c > 0) text += u'\t';
        text += Cell(model.index(static_cast<int>(row), c).data(Qt::DisplayRole).toString());
      }
      text += u'\n';
    }
  }
  return text;
}

QString SelectedRowsAsText(const QTableView& view) {
  if (view.model() == nullptr || view.selectionModel() == nullptr) return QString();
  // These are rows of the view's own model, so they must be read from view.model(); under a filter
  // they differ from host list rows.
  const std::vector<RowRange> rows = SelectedRowRanges(view.selectionModel()->selection());
  if (rows.empty()) return QString();
  return RowsAsText(*view.model(), rows);
}

void CopySelectedRows(const QTableView& view) {
  const QString text = SelectedRowsAsText(view);
  // Without a selection the clipboard keeps what it held.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

}  // namespace hw
