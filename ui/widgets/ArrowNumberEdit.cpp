/*
 * Pairs a line edit with two arrow buttons that step the number in its text. Clicks arrive through
 * the buttons' signals and the Up and Down keys through an event filter on the edit; both end in
 * ArrowButtons::Press.
 */
#include "ui/widgets/ArrowNumberEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/DialogNumber.h"

namespace hw {

ArrowButtons::ArrowButtons(QLineEdit* edit, int step, int64_t min, int64_t max, QWidget* parent)
    : QWidget(parent), edit_(edit), step_(step), min_(min), max_(max) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    // Keeps the arrows out of the Tab order, so Tab leaves the edit for the next field.
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // An edit whose size hint is 24 high gets arrows 16 wide and 12 high, so the pair stands as
    // high as the field.
    b->setFixedWidth(std::max(14, edit->sizeHint().height() * 2 / 3));
    b->setFixedHeight(std::max(8, edit->sizeHint().height() / 2));
    column->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Press(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Press(-1); });
}

void ArrowButtons::Press(int direction) {
  if (!edit_->isEnabled()) return;
  // The sum is made in 64 bits, so a step up from 2147483647 does not overflow before the clamp
  // brings it back.
  int64_t v = ReadDialogNumber(edit_->text()) + static_cast<int64_t>(direction) * step_;
  v = std::clamp(v, min_, max_);
  edit_->setText(QString::number(v));
}

ArrowNumberEdit::ArrowNumberEdit(int step, int64_t min, int64_t max, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  edit_ = new QLineEdit(this);
  arrows_ = new ArrowButtons(edit_, step, min, max, this);
  row->addWidget(edit_);
  row->addWidget(arrows_);
  // Focus given to the whole widget lands in the edit.
  setFocusProxy(edit_);
  edit_->installEventFilter(this);
}

int32_t ArrowNumberEdit::value() const { return ReadDialogNumber(edit_->text()); }

bool ArrowNumberEdit::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edit_ && e->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Up) {
      arrows_->StepUp();
      // Consumed here, so the edit does not see the key as well.
      return true;
    }
    if (key == Qt::Key_Down) {
      arrows_->StepDown();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace hw
