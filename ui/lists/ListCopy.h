#pragma once
// Select all and copy for both lists: the rows given as tab-separated text, a line of
// column titles first, one line per row with each cell as the list shows it, lines
// ended by "\n". Tabs and line breaks inside a cell become blanks, so that every row
// stays one line of as many fields as there are columns.
#include <QAbstractItemModel>
#include <QString>
#include <span>

#include "core/HostList.h"

class QTableView;

namespace hw {

QString RowsAsText(const QAbstractItemModel& model, std::span<const RowRange> rows);
// The rows the view has selected, as the view shows them.
QString SelectedRowsAsText(const QTableView& view);
// Puts the text on the clipboard (nothing when there is no row).
void CopySelectedRows(const QTableView& view);

}  // namespace hw
