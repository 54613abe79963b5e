/*
 * Draws a text as a link and opens its target on a left click or the Space key. Hover, focus,
 * visited state and underline mode only affect the drawing; paintEvent works out colour and
 * underline afresh, so each change of them must call update. Open passes the target to
 * OpenWithDesktop, whose callback runs Opened, which marks the link visited or shows the reason
 * and then emits openFinished.
 */
#include "ui/widgets/LinkLabel.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "engine/Version.h"
#include "ui/DesktopOpen.h"

namespace hw {

LinkLabel::LinkLabel(const QString& text, const QString& target, QWidget* parent) : QLabel(text, parent) {
  // paintEvent draws text() with drawText, which knows no markup, so the label must treat it as
  // plain too.
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  // As large as its text, so that only the text itself is the link.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  // Without tracking, move events come only while a button is held, and mouseMoveEvent could not
  // bring the hover back after a click.
  setMouseTracking(true);
  SetLinkTarget(target.isEmpty() ? text : target);
}

void LinkLabel::SetLinkTarget(const QString& target) {
  target_ = target;
  // Only an empty text is filled in; a text already there stays when the target changes.
  if (text().isEmpty()) setText(target);
  setToolTip(target);
  setAccessibleDescription(target);
  updateGeometry();
}

void LinkLabel::SetUnderlineMode(int mode) {
  if (mode == underlineMode_) return;
  underlineMode_ = mode;
  update();
}

QColor LinkLabel::currentColour() const {
  if (hovering_) return hoverColour();
  // Asks for the Active group by name, so an enabled link keeps its colour when its window is in
  // the background.
  return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                         visited_ ? QPalette::LinkVisited : QPalette::Link);
}

bool LinkLabel::underlined() const {
  // Keyboard focus shows as the hover underline, so a link reached by Tab is seen.
  return underlineMode_ == 1 || (underlineMode_ == -1 && (hovering_ || hasFocus()));
}

void LinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setUnderline(underlined());
  p.setFont(f);
  p.setPen(currentColour());
  p.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

void LinkLabel::enterEvent(QEnterEvent* e) {
  hovering_ = true;
  update();
  QLabel::enterEvent(e);
}

void LinkLabel::mouseMoveEvent(QMouseEvent* e) {
  // After a click the link is drawn as not hovered until the mouse moves again.
  if (!hovering_) {
    hovering_ = true;
    update();
  }
  QLabel::mouseMoveEvent(e);
}

void LinkLabel::leaveEvent(QEvent* e) {
  hovering_ = false;
  update();
  QLabel::leaveEvent(e);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  // Qt sends the release to the widget that got the press, so dragging off the label before
  // letting go opens nothing.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    Open();
    e->accept();
    return;
  }
  QLabel::mouseReleaseEvent(e);
}

void LinkLabel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    Open();
    e->accept();
    return;
  }
  QLabel::keyPressEvent(e);
}

void LinkLabel::focusInEvent(QFocusEvent* e) {
  update();
  QLabel::focusInEvent(e);
}

void LinkLabel::focusOutEvent(QFocusEvent* e) {
  update();
  QLabel::focusOutEvent(e);
}

void LinkLabel::Open() {
  hovering_ = false;
  update();
  // With no target, openFinished is not emitted either.
  if (target_.isEmpty()) return;
  OpenWithDesktop(target_, this, [this](int exitCode, const QString& reason) { Opened(exitCode, reason); });
}

void LinkLabel::Opened(int exitCode, const QString& reason) {
  if (exitCode == 0) {
    visited_ = true;
    update();
  } else {
    QApplication::beep();
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kProgramTitle),
                    QStringLiteral("Unable to open hyperlink:\n\n") + reason, QMessageBox::Ok, window());
    // exec returns once the box is closed, so after a failure openFinished follows the user's
    // answer.
    box.exec();
  }
  emit openFinished(exitCode);
}

}  // namespace hw
