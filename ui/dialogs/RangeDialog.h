#pragma once
// The range dialog, "Add IP Range": one host for every address from "First IP
// Address :" to "End IP Address :", both included and in either order, lowest first,
// with the settings of the other fields (AddHostRange of core/HostEntry.h).
//
// After exec() == Accepted the rows firstRow() .. firstRow() + created() - 1 are new;
// the caller announces them to the list at once. Cancel changes nothing.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>

#include "ui/dialogs/HostFields.h"
#include "ui/widgets/Ipv4Edit.h"

namespace hw {

class RangeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit RangeDialog(QWidget* parent = nullptr);

  uint32_t firstRow() const { return firstRow_; }
  int created() const { return created_; }

  HostFields& fields() { return fields_; }
  Ipv4Edit* firstEdit() const { return first_; }
  Ipv4Edit* endEdit() const { return end_; }
  // An IPv6 range: "First IPv6 :" and "End IPv6 :", within one /64 (AddHostRange6).
  // When the first is filled the IPv4 fields are not read.
  QLineEdit* first6Edit() const { return first6_; }
  QLineEdit* end6Edit() const { return end6_; }
  QCheckBox* resolveBox() const { return resolve_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void Apply();

  HostFields fields_;
  Ipv4Edit* first_;
  Ipv4Edit* end_;
  QLineEdit* first6_;
  QLineEdit* end6_;
  QCheckBox* resolve_;
  QPushButton* cancel_;
  QPushButton* add_;
  uint32_t firstRow_ = 0;
  int created_ = 0;
};

}  // namespace hw
