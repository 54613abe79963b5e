/*
 * Draws an SVG resource over the widget's full width, above an optional fill colour.
 */
#include "ui/dialogs/DialogPicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace hw {

DialogPicture::DialogPicture(const QString& resource, QSize preferred, QColor fill, QWidget* parent)
    : QWidget(parent), renderer_(new QSvgRenderer(resource, this)), preferred_(preferred), fill_(fill) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

bool DialogPicture::isValid() const { return renderer_->isValid(); }

void DialogPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (fill_.isValid()) p.fillRect(rect(), fill_);
  if (!renderer_->isValid()) return;
  const QSizeF picture = renderer_->viewBoxF().size();
  // Guards the division by the picture's width below.
  if (picture.isEmpty()) return;
  p.setClipRect(rect());
  // One factor for both sides keeps the proportions: a view box 64 wide in a widget 128 wide is
  // drawn at twice its size.
  renderer_->render(&p, QRectF(QPointF(0, 0), picture * (width() / picture.width())));
}

}  // namespace hw
