#pragma once
// The host list, the upper pane of the main window: one row per host, full-row
// multiple selection, a header click sorts, a double click asks for the host's edit,
// a right click opens the host list's context menu. It has no keys of its own beyond
// selecting and scrolling: Delete and the Ctrl keys are the main window's shortcuts,
// so they act the same whichever pane has the focus.
//
// Selections are read range by range and kept through persistent indexes: at 65535
// rows, selectedRows() after a sort takes more than a minute, and so does re-selecting
// a scattered selection row by row.
#include <QItemSelection>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <vector>

#include "core/HostList.h"

namespace hw {

class HostFilterModel;
class HostListModel;

// The rows of a selection as ascending ranges that neither overlap nor touch.
std::vector<RowRange> SelectedRowRanges(const QItemSelection& selection);

class HostListView : public QTableView {
  Q_OBJECT
 public:
  explicit HostListView(HostListModel* model, QWidget* parent = nullptr);

  HostListModel* hostModel() const { return model_; }

  // The find filter: with a text, the view shows only the hosts that hold it (see
  // HostFilterModel); empty, every host. Rows given to and taken from the commands
  // below are always rows of the host list, whichever hosts are shown.
  void SetFilterText(const QString& text);
  QString filterText() const;
  bool filtered() const { return filtered_; }
  // The index the view shows for a row of the host list (invalid while it is hidden).
  QModelIndex ViewIndex(int row, int column = 0) const;
  // The row of the host list a shown index stands for.
  int ListRow(const QModelIndex& index) const;

  // The commands on the selected rows; each does nothing without a selection.
  void DeleteSelected();
  void MoveSelectedUp();
  void MoveSelectedDown();
  void SuspendSelected();
  void ResumeSelected();
  // Rows first .. first + count - 1 of the host list become the selection, the first
  // of them current and scrolled into view (after Add IP and Add IP Range).
  void SelectRows(uint32_t first, uint32_t count);
  // Sorts as a header click would, in the direction given, with the header's mark.
  void SortBy(int column, bool ascending);
  // The first selected row, or -1.
  int FirstSelectedRow() const;
  std::vector<RowRange> SelectedRanges() const;

  // The host list's context menu, shown at the cursor on a right click; not owned.
  void SetContextMenu(QMenu* menu) { menu_ = menu; }
  // The hint shown in place of an empty list.
  QLabel* emptyHint() const { return emptyHint_; }

 signals:
  // A double click on a row: edit the first selected host (the Property command).
  void editRequested(int row);
  // The view's model changed (the filter came or went): a new selection model.
  void modelSwitched();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SortByColumn(int column);
  void MoveSelected(bool up);
  void SetColumnWidths();
  void TakeFocusToScroll();

  void UpdateEmptyHint();

  HostListModel* model_;
  HostFilterModel* filter_;
  // Shown in the list's place while it has no host.
  QLabel* emptyHint_;
  bool filtered_ = false;
  QPointer<QMenu> menu_;
};

}  // namespace hw
