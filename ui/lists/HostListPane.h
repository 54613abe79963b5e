#pragma once
// The upper pane of the main window: the find field above the host list. Typing in the
// field filters the list as one types (HostListView::SetFilterText); Escape in it
// clears it, and the window's Ctrl+F puts the focus into it.
#include <QLineEdit>
#include <QWidget>

namespace hw {

class HostListModel;
class HostListView;

// A line edit whose Escape clears it (and does not reach the window).
class FindField : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class HostListPane : public QWidget {
  Q_OBJECT
 public:
  explicit HostListPane(HostListModel* model, QWidget* parent = nullptr);

  HostListView* view() const { return view_; }
  FindField* findField() const { return find_; }
  // Ctrl+F: the focus into the find field, its text selected.
  void FocusFind();
  // New rows of the host list: selected and scrolled into view. When the filter hides
  // the first of them, the filter is cleared, so that the user sees what was added.
  void ShowNewRows(uint32_t first, uint32_t count);

 private:
  FindField* find_;
  HostListView* view_;
};

}  // namespace hw
