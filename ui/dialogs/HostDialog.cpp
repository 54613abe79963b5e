#include "ui/dialogs/HostDialog.h"

#include <arpa/inet.h>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <initializer_list>
#include <vector>

#include "core/HostRecord.h"
#include "core/LineText.h"
#include "engine/Version.h"
#include "ui/TextConvert.h"
#include "ui/dialogs/DialogFrame.h"
#include "ui/dialogs/DialogPicture.h"
#include "ui/dialogs/NameLookupTask.h"
#include "ui/widgets/AccessibleNames.h"
#include "ui/widgets/NumberField.h"

namespace hw {

namespace {

// A host name is read up to this many characters, as stored.
constexpr int kHostNameChars = static_cast<int>(kMaxHostNameBytes);

}  // namespace

HostDialog::HostDialog(HostRecord* host, QWidget* parent)
    : QDialog(parent), host_(host), lookup_(NameLookupTask::SystemLookup()), fields_(this) {
  setWindowTitle(host == nullptr ? QStringLiteral("Add IP") : QStringLiteral("Update IP"));
  setModal(true);
  SetDialogFrame(this);

  byName_ = new QRadioButton(QStringLiteral("Hostname:"), this);
  hostName_ = new QLineEdit(this);
  hostName_->setMaxLength(kHostNameChars);
  hostName_->installEventFilter(this);
  byAddress_ = new QRadioButton(QStringLiteral("IP Address:"), this);
  address_ = new Ipv4Edit(this);
  address_->setAccessibleName(QStringLiteral("IP Address"));
  hostName_->setAccessibleName(QStringLiteral("Hostname"));
  address6_ = new QLineEdit(this);
  address6_->setMaxLength(INET6_ADDRSTRLEN);
  address6_->setPlaceholderText(QStringLiteral("2001:db8::1"));
  address6_->installEventFilter(this);
  family_ = new QComboBox(this);
  for (uint8_t p = 0; p < kAddressPreferenceCount; ++p) family_->addItem(QString::fromLatin1(AddressPreferenceText(p)));
  resolve_ = new QCheckBox(QStringLiteral("Resolve the IP to hostname"), this);
  auto* destination = new QGridLayout;
  destination->addWidget(byName_, 0, 0);
  destination->addWidget(hostName_, 0, 1);
  destination->addWidget(family_, 0, 2, 1, 2);
  destination->addWidget(byAddress_, 1, 0);
  destination->addWidget(address_, 1, 1);
  auto* label6 = new QLabel(QStringLiteral("IPv6:"), this);
  label6->setBuddy(address6_);
  destination->addWidget(label6, 1, 2);
  destination->addWidget(address6_, 1, 3);
  destination->addWidget(resolve_, 2, 0, 1, 4);
  QGroupBox* destinationGroup =
      MakeHostGroup(QStringLiteral("Destination"), QStringLiteral("destination"), destination, this);
  connect(byName_, &QRadioButton::clicked, this, &HostDialog::SelectHostName);
  connect(byAddress_, &QRadioButton::clicked, this, &HostDialog::SelectAddress);

  inputs_ = new QWidget(this);
  auto* columns = new QGridLayout(inputs_);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->addWidget(fields_.descriptGroup, 0, 0);
  columns->addWidget(destinationGroup, 1, 0);
  columns->addWidget(fields_.extendGroup, 2, 0);
  columns->addWidget(fields_.mailGroup, 0, 1);
  columns->addWidget(fields_.pingGroup, 1, 1);
  columns->addWidget(fields_.notifyGroup, 2, 1);
  columns->setRowStretch(3, 1);

  status_ = new QLabel(this);
  status_->setForegroundRole(QPalette::PlaceholderText);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  add_ = new QPushButton(host == nullptr ? QStringLiteral("Add") : QStringLiteral("Update"), this);
  add_->setDefault(true);
  add_->setAutoDefault(true);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(add_, &QPushButton::clicked, this, &HostDialog::Apply);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(DialogButtons(this, add_, cancel_));

  auto* right = new QVBoxLayout;
  right->addWidget(inputs_, 1);
  right->addLayout(buttons);
  auto* all = new QHBoxLayout(this);
  const int pictureWidth = fontMetrics().height() * 6;
  // The picture's own bottom colour continues it down to the dialog's lower edge.
  all->addWidget(new DialogPicture(QStringLiteral(":/icons/host-dialog.svg"), QSize(pictureWidth, pictureWidth * 3),
                                   QColor(0x0f, 0x30, 0x56), this));
  all->addLayout(right, 1);

  if (host == nullptr) {
    fields_.SetDefaults();
    SelectAddress();
  } else {
    fields_.Show(*host);
    resolve_->setChecked(host->resolveToName != 0);
    family_->setCurrentIndex(host->addressPreference.load() % kAddressPreferenceCount);
    if (host->byHostName.load() != 0) {
      hostName_->setText(FromStored(host->HostName()));
      SelectHostName();
    } else if (host->IsIpv6()) {
      address6_->setText(QString::fromLatin1(Ipv6AddressText(host->Ipv6Address())));
      SelectAddress();
    } else {
      address_->setAddress(host->ipAddress.load());
      SelectAddress();
    }
  }
  // The keyboard goes as a user reads the dialog: the destination first (typing an
  // address and Enter adds the host), then the left column, then the right.
  std::vector<QWidget*> order = {
      address_->field(0), address_->field(1), address_->field(2),  address_->field(3), resolve_, byName_,
      hostName_,          fields_.name,       fields_.description, fields_.packetSize};
  for (ArrowButtons* arrows : fields_.packetArrows) order.push_back(arrows->upButton());
  for (QWidget* w : std::initializer_list<QWidget*>{fields_.mailGroupId, fields_.highPriority,
                                                    fields_.interval->lineEdit(), fields_.timeout->lineEdit(),
                                                    fields_.notifyDown, fields_.notifyUp, add_, cancel_})
    order.push_back(w);
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  NameControlsByLabels(this);
  if (host != nullptr && host->byHostName.load() != 0)
    hostName_->setFocus(Qt::OtherFocusReason);
  else
    address_->field(0)->setFocus(Qt::OtherFocusReason);
}

HostDialog::~HostDialog() = default;

void HostDialog::SetNameLookup(NameLookup lookup) {
  lookup_ = lookup ? std::move(lookup) : NameLookupTask::SystemLookup();
}

void HostDialog::SelectHostName() {
  byName_->setChecked(true);
  hostName_->setEnabled(true);
  family_->setEnabled(true);
  address_->setEnabled(false);
  address6_->setEnabled(false);
  resolve_->setEnabled(false);
}

void HostDialog::SelectAddress() {
  byAddress_->setChecked(true);
  hostName_->setEnabled(false);
  family_->setEnabled(false);
  address_->setEnabled(true);
  address6_->setEnabled(true);
  resolve_->setEnabled(true);
}

bool HostDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched == hostName_ && e->type() == QEvent::FocusIn && !byName_->isChecked()) SelectHostName();
  return QDialog::eventFilter(watched, e);
}

HostEntry HostDialog::ReadEntry() const {
  HostEntry e = fields_.Read();
  e.byHostName = byName_->isChecked();
  e.hostName = ToStored(hostName_->text());
  e.ipAddress = address_->address();
  // An IPv6 address typed beside the IPv4 one is the destination; one that does not
  // read as an address is refused ("error ip address !") as a zero address is.
  const std::string typed6 = address6_->text().trimmed().toStdString();
  if (!typed6.empty()) {
    e.ipv6 = true;
    if (!ParseIpv6Address(typed6, e.ipv6Address)) e.ipv6Address = Ip6Address{};
  }
  e.addressPreference = static_cast<uint8_t>(family_->currentIndex() < 0 ? 0 : family_->currentIndex());
  e.resolveToName = resolve_->isChecked() ? 1 : 0;
  return e;
}

void HostDialog::Apply() {
  if (task_ != nullptr) return;
  if (!CheckNumberFields(this)) return;
  HostEntry entry = ReadEntry();
  // A loop of parents is refused before anything is created or written.
  const std::string parent = fields_.ReadParent();
  const std::string self = entry.byHostName ? entry.hostName : DottedAddress(entry.ipAddress);
  if (!parent.empty() && (host_ != nullptr ? ParentMakesLoop(*host_, parent) : parent == self)) {
    const std::string text = host_ != nullptr ? ParentLoopMessage(*host_, parent)
                                              : "a host cannot be its own parent: " + EscapeControls(parent);
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kProgramTitle), FromStored(text), QMessageBox::Ok, this);
    box.exec();
    return;
  }
  // The entry checks decide whether the name needs the resolver at all (a dotted
  // address does not). They ask for a lookup before anything is created or written,
  // so a first pass that only notes the question changes nothing.
  bool needsLookup = false;
  std::string name;
  const NameLookup noteOnly = [&needsLookup, &name](const std::string& n) {
    needsLookup = true;
    name = n;
    return NameAnswer();
  };
  HostRecord* out = nullptr;
  const int result = ApplyHostEntry(0, entry, noteOnly, host_, &out);
  if (!needsLookup) {
    Finish(result, out);
    return;
  }
  pending_ = std::move(entry);
  task_ = new NameLookupTask(lookup_, this);
  connect(task_, &NameLookupTask::finished, this, &HostDialog::LookupDone);
  SetBusy(true);
  status_->setText(tr("Looking up %1 ...").arg(FromStored(name)));
  task_->Start(name);
}

void HostDialog::LookupDone(const NameAnswer& found) {
  if (task_ != nullptr) task_->deleteLater();
  task_ = nullptr;
  SetBusy(false);
  const NameLookup answer = [found](const std::string&) { return found; };
  HostRecord* out = nullptr;
  const int result = ApplyHostEntry(0, pending_, answer, host_, &out);
  Finish(result, out);
}

void HostDialog::Finish(int result, HostRecord* host) {
  if (result != kEntryOk) {
    ShowHostEntryRefusal(this, result);
    return;
  }
  host_ = host;
  fields_.ApplyAlerting({host}, nullptr);
  accept();
}

void HostDialog::SetBusy(bool busy) {
  // The input stays as it was when Add was pressed; Cancel stays available, because a
  // lookup of a name the name servers do not answer for can take a long time.
  inputs_->setEnabled(!busy);
  add_->setEnabled(!busy);
  if (busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
    status_->clear();
  }
}

void HostDialog::done(int result) {
  if (result != QDialog::Accepted && task_ != nullptr) {
    // Closing while the name is looked up drops its answer; nothing was created.
    delete task_;
    task_ = nullptr;
    SetBusy(false);
  }
  QDialog::done(result);
}

}  // namespace hw
