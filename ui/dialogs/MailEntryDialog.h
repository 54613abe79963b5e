#pragma once
// The small dialog that adds a row to the mail recipient list or changes one. An
// empty address means a new row ("Add Mail"); otherwise the row's address and group id
// are shown for change ("Update Mail"). "&Apply" takes any non-empty address and any
// group id that is not negative (a text without leading digits counts as 0); anything
// else leaves the dialog open, without a message.
#include <QDialog>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace hw {

class MailEntryDialog : public QDialog {
  Q_OBJECT
 public:
  MailEntryDialog(const QString& address, int32_t groupId, QWidget* parent = nullptr);

  // The row as the user confirmed it; valid after exec() == Accepted.
  const QString& editedMailAddress() const { return editedMailAddress_; }
  int32_t editedMailGroupId() const { return editedMailGroupId_; }

  QLineEdit* addressEdit() const { return address_; }
  QLineEdit* groupEdit() const { return group_; }
  QPushButton* applyButton() const { return apply_; }

 private:
  void ApplyEntry();

  QString editedMailAddress_;
  int32_t editedMailGroupId_ = 0;
  QLineEdit* address_;
  QLineEdit* group_;
  QPushButton* apply_;
};

}  // namespace hw
