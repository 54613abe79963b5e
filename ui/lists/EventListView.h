#pragma once
// The event list, the lower pane of the main window: full-row multiple selection, the
// context menu of the main window (Clear Event List) on a right click, and no keys of
// its own beyond selecting and scrolling. While it shows its last row, a new event
// scrolls into view; a list scrolled up to read stays where it is.
#include <QMenu>
#include <QPointer>
#include <QTableView>

namespace hw {

class EventListModel;

class EventListView : public QTableView {
  Q_OBJECT
 public:
  explicit EventListView(EventListModel* model, QWidget* parent = nullptr);

  // Shown at the cursor on a right click; not owned.
  void SetContextMenu(QMenu* menu) { menu_ = menu; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SetColumnWidths();

  EventListModel* model_;
  QPointer<QMenu> menu_;
  bool followLast_ = true;
  bool scrollQueued_ = false;
};

}  // namespace hw
