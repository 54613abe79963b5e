#pragma once
// A text that opens a web or mail address when clicked, as in the About box. Its
// colours follow the palette (QPalette::Link, then QPalette::LinkVisited once opened),
// so they stay readable on a dark theme; while the mouse is over it the text is red.
// The underline mode: -1 underlined while the mouse is over it, 1 always, 0 never.
// The label is as large as its text, shows a hand cursor and the address as tooltip.
//
// A click hands the address to xdg-open (OpenWithDesktop) without waiting for it; when
// xdg-open reports success the link counts as visited. On failure the program beeps
// and shows "Unable to open hyperlink:" with the reason.
#include <QColor>
#include <QLabel>
#include <QString>

namespace hw {

class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text = {}, const QString& target = {}, QWidget* parent = nullptr);

  // The address opened on a click; an empty text shows the address.
  void SetLinkTarget(const QString& target);
  QString linkTarget() const { return target_; }
  void SetUnderlineMode(int mode);
  int underlineMode() const { return underlineMode_; }

  bool visited() const { return visited_; }
  bool hovering() const { return hovering_; }
  // What is drawn now.
  QColor currentColour() const;
  bool underlined() const;

  // Opens the address as a click does.
  void Open();

  static QColor hoverColour() { return QColor(255, 0, 0); }

 signals:
  // After xdg-open has ended: exitCode 0 is success (see OpenWithDesktop).
  void openFinished(int exitCode);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Opened(int exitCode, const QString& reason);

  QString target_;
  int underlineMode_ = -1;
  bool hovering_ = false;
  bool visited_ = false;
};

}  // namespace hw
