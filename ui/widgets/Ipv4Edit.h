#pragma once
// The four-field IPv4 address entry of the host dialogs. Each field takes 0 to 255
// (more is cut to 255, anything but digits is dropped). A "." or a full third digit
// moves on to the next field, Backspace at the start of a field goes back to the one
// before, the arrow keys cross the dots, and a pasted "a.b.c.d" fills all four fields.
// An empty field counts as 0.
#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <array>
#include <cstdint>

namespace hw {

class Ipv4Edit : public QFrame {
  Q_OBJECT
 public:
  explicit Ipv4Edit(QWidget* parent = nullptr);

  // The address, network byte order (the first field is the most significant byte).
  uint32_t address() const;
  void setAddress(uint32_t networkOrder);
  // The four numbers, empty fields as 0.
  std::array<int, 4> fields() const;
  // True when every field is empty.
  bool isBlank() const;
  void clear();
  // Fills the fields from dotted text ("10.0.0.1"); false, changing nothing, when the
  // text is not four numbers 0..255 separated by dots.
  bool setText(const QString& dotted);
  // The fields as shown, "a.b.c.d" (empty fields as 0).
  QString text() const;

  QLineEdit* field(int i) const { return fields_[static_cast<size_t>(i)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void FieldEdited(int index, const QString& text);
  void FocusField(int index, bool atEnd);
  int IndexOf(QObject* o) const;

  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace hw
