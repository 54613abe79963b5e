#pragma once
// What the host list and the event list share as report views: full-row multiple
// selection, no editing, fixed row heights (a row of 65535 is found by arithmetic),
// left-aligned titles, and column widths of (characters + 2) average characters of
// the list's font.
#include <QTableView>
#include <span>

class QHelpEvent;
class QKeyEvent;

namespace hw {

void SetUpReportView(QTableView* view);
// chars[c] is column c's width in characters.
void SetReportColumnWidths(QTableView* view, std::span<const int> chars);
// A tooltip event over a cell whose text the column cuts off: the whole text as a
// tooltip; true when one is shown.
bool ShowCutOffToolTip(QTableView* view, QHelpEvent* event);
// Keys the item views would take for themselves (select all, copy) but which belong
// to the main window's shortcuts: a view passes them on instead of acting on them.
bool IsWindowKey(const QKeyEvent* event);

}  // namespace hw
