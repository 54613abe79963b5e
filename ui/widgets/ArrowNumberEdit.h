#pragma once
// A number field with up and down arrows, as the dialogs have them. The arrows keep
// no value of their own: each press reads the field's text (ReadDialogNumber; text
// that is not a number is 0), adds or takes away the step, keeps the result within
// the arrows' range and writes it back in decimal. What the user types is not
// checked or limited; the dialog reads it when it applies.
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <limits>

namespace hw {

// The two arrows of one step, beside a line edit that someone else owns.
class ArrowButtons : public QWidget {
  Q_OBJECT
 public:
  static constexpr int64_t kNoMax = std::numeric_limits<int32_t>::max();

  ArrowButtons(QLineEdit* edit, int step, int64_t min, int64_t max = kNoMax, QWidget* parent = nullptr);

  void StepUp() { Press(+1); }
  void StepDown() { Press(-1); }
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }
  QLineEdit* edit() const { return edit_; }
  int step() const { return step_; }

 private:
  void Press(int direction);

  QLineEdit* edit_;
  int step_;
  int64_t min_;
  int64_t max_;
  QToolButton* up_;
  QToolButton* down_;
};

// A line edit with one pair of arrows; the Up and Down keys in the edit press them.
class ArrowNumberEdit : public QWidget {
  Q_OBJECT
 public:
  explicit ArrowNumberEdit(int step = 1, int64_t min = 1, int64_t max = ArrowButtons::kNoMax,
                           QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  ArrowButtons* arrows() const { return arrows_; }
  QString text() const { return edit_->text(); }
  void setText(const QString& text) { edit_->setText(text); }
  // The field's text read as a number, 0 when it is none.
  int32_t value() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QLineEdit* edit_;
  ArrowButtons* arrows_;
};

}  // namespace hw
