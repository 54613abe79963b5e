/*
 * Stacks the find field above the host list and passes each change of its text to the list's
 * filter. Clearing the field, by Escape or from ShowNewRows, takes that same path.
 */
#include "ui/lists/HostListPane.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/lists/HostListView.h"

namespace hw {

void FindField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    clear();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

HostListPane::HostListPane(HostListModel* model, QWidget* parent) : QWidget(parent) {
  find_ = new FindField(this);
  find_->setObjectName(QStringLiteral("findHosts"));
  find_->setPlaceholderText(tr("Find hosts (Ctrl+F)"));
  find_->setAccessibleName(tr("Find hosts"));
  find_->setToolTip(tr("Shows only the hosts whose name, address, description or state holds this text"));
  find_->setClearButtonEnabled(true);
  view_ = new HostListView(model, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(find_);
  layout->addWidget(view_, 1);
  connect(find_, &QLineEdit::textChanged, view_, &HostListView::SetFilterText);
}

void HostListPane::ShowNewRows(uint32_t first, uint32_t count) {
  if (count == 0) return;
  // clear() emits textChanged, and that direct connection puts the view back on the unfiltered
  // model before SelectRows runs. If the first new row passes the filter, the filter stays and
  // hidden new rows are left unselected.
  if (view_->filtered() && !view_->ViewIndex(static_cast<int>(first)).isValid()) find_->clear();
  view_->SelectRows(first, count);
}

void HostListPane::FocusFind() {
  find_->setFocus(Qt::ShortcutFocusReason);
  find_->selectAll();
}

}  // namespace hw
