#pragma once
// The host dialog: "Add IP" creates one host, given by IPv4 address or by host name;
// opened on a host it is "Update IP" and edits it. The checks, the defaults and the
// messages are those of core/HostEntry.h, as for the command line. A host name that is
// not a dotted address is looked up on a thread of its own (NameLookupTask) while the
// dialog stays modal and shows that it is busy; Cancel drops the lookup.
//
// After exec() == Accepted the host has been created (the new last row, made by
// AddHost; the caller announces it to the list) or updated (the caller refreshes its
// row); host() is that host. Cancel changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <string>

#include "core/HostEntry.h"
#include "core/HostRecord.h"
#include "ui/dialogs/HostFields.h"
#include "ui/widgets/Ipv4Edit.h"

namespace hw {

class NameLookupTask;

class HostDialog : public QDialog {
  Q_OBJECT
 public:
  explicit HostDialog(HostRecord* host /* null: Add IP */, QWidget* parent = nullptr);
  ~HostDialog() override;

  HostRecord* host() const { return host_; }
  // How host names are resolved; the system's resolver unless a test gives its own.
  void SetNameLookup(NameLookup lookup);
  // A name lookup is running.
  bool busy() const { return task_ != nullptr; }

  HostFields& fields() { return fields_; }
  QRadioButton* hostNameButton() const { return byName_; }
  QRadioButton* addressButton() const { return byAddress_; }
  QLineEdit* hostNameEdit() const { return hostName_; }
  Ipv4Edit* addressEdit() const { return address_; }
  // "IPv6:" beside the IPv4 address: with "IP Address:" chosen, an address typed here
  // makes the host an IPv6 host (the IPv4 field is then not read).
  QLineEdit* address6Edit() const { return address6_; }
  // A host name's addresses: "IPv4 first" (the default), "IPv6 first", "IPv4 only",
  // "IPv6 only", in AddressPreference order.
  QComboBox* familyBox() const { return family_; }
  QCheckBox* resolveBox() const { return resolve_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* cancelButton() const { return cancel_; }

 public slots:
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void SelectHostName();
  void SelectAddress();
  HostEntry ReadEntry() const;
  void Apply();
  void LookupDone(const NameAnswer& found);
  void Finish(int result, HostRecord* host);
  void SetBusy(bool busy);

  HostRecord* host_;
  NameLookup lookup_;
  HostFields fields_;
  QRadioButton* byName_;
  QRadioButton* byAddress_;
  QLineEdit* hostName_;
  Ipv4Edit* address_;
  QLineEdit* address6_;
  QComboBox* family_;
  QCheckBox* resolve_;
  QWidget* inputs_;
  QLabel* status_;
  QPushButton* cancel_;
  QPushButton* add_;
  NameLookupTask* task_ = nullptr;
  HostEntry pending_;  // the entry as it was when Add was pressed, while the name is looked up
};

}  // namespace hw
