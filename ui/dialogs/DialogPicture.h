#pragma once
// A picture of the dialogs, drawn from one of the compiled-in SVG files at whatever
// size the layout gives it: scaled to the widget's width, at its top; below it the
// widget is filled with the picture's own bottom colour. So the host dialogs' picture
// fills their left edge at any font size and dialog height.
#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace hw {

class DialogPicture : public QWidget {
  Q_OBJECT
 public:
  // resource: ":/icons/NAME.svg"; preferred: the size it asks the layout for; fill:
  // the colour below the picture (none: the dialog's background shows).
  DialogPicture(const QString& resource, QSize preferred, QColor fill = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override { return preferred_; }
  QSize minimumSizeHint() const override { return preferred_; }
  bool isValid() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QSvgRenderer* renderer_;
  QSize preferred_;
  QColor fill_;
};

}  // namespace hw
