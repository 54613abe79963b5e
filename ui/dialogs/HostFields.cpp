/*
 * Builds the groups of input fields for a host's settings and carries values between them and the
 * host data. The constructor makes the widgets, SetDefaults() or Show() fills them, and Read()
 * turns them into a HostEntry. The RTT limit and the parent take a path of their own:
 * ShowAlerting() fills them and ApplyAlerting() writes them straight into the host records, so for
 * a new host it can run only after the record exists. The caller places the groups in its own
 * layout.
 */
#include "ui/dialogs/HostFields.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>

#include "core/HostList.h"
#include "core/Settings.h"
#include "engine/Version.h"
#include "ui/TextConvert.h"
#include "ui/dialogs/DialogNumber.h"
#include "ui/widgets/NumberField.h"

namespace hw {

namespace {

// The interval field holds at most 63 characters that count.
constexpr size_t kIntervalChars = 63;

// The buddy ties the label to its field for screen readers. For a field with arrows, callers pass
// the inner line edit, the part that is typed into.
QLabel* Label(const QString& text, QWidget* buddy, QWidget* owner) {
  auto* l = new QLabel(text, owner);
  l->setBuddy(buddy);
  return l;
}

// A number field wide enough for its largest value and a little more.
void SizeNumberField(QLineEdit* edit, const char* widest) {
  // The sample text has more digits than the value needs, such as six zeros for 65535; the 16
  // pixels are added to its width.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) + 16);
}

}  // namespace

// Takes over the layout given as content. The icon is only the middle of a resource name: "mail"
// loads ":/icons/group-mail.svg".
QGroupBox* MakeHostGroup(const QString& title, const QString& icon, QLayout* content, QWidget* owner) {
  auto* group = new QGroupBox(title, owner);
  auto* row = new QHBoxLayout(group);
  auto* picture = new QLabel(group);
  // One and a half times the font height, so the icon grows with the font: 16 pixels give 24.
  const int side = group->fontMetrics().height() * 3 / 2;
  picture->setPixmap(QIcon(QStringLiteral(":/icons/group-%1.svg").arg(icon)).pixmap(side, side));
  picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  row->addWidget(picture, 0, Qt::AlignTop);
  // The fields keep together at the top when the group is taller than they need.
  auto* column = new QVBoxLayout;
  column->addLayout(content);
  column->addStretch(1);
  // Joining the row brings the content under the group: Qt makes the widgets in it children of the
  // group instead of the owner they were created with.
  row->addLayout(column, 1);
  return group;
}

// The widgets are deleted by their Qt parents, so the pointers kept here are good only while the
// owner lives.
HostFields::HostFields(QWidget* owner) {
  name = new QLineEdit(owner);
  description = new QPlainTextEdit(owner);
  // Enter starts a new line here; Tab still moves on, as in every other field.
  description->setTabChangesFocus(true);
  description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Room for four lines of text plus 12 pixels.
  description->setFixedHeight(description->fontMetrics().lineSpacing() * 4 + 12);
  auto* descript = new QGridLayout;
  descript->addWidget(Label(QObject::tr("Name:"), name, owner), 0, 0);
  descript->addWidget(name, 0, 1);
  descript->addWidget(Label(QObject::tr("Description:"), description, owner), 1, 0, Qt::AlignTop);
  descript->addWidget(description, 1, 1);
  descriptGroup = MakeHostGroup(QStringLiteral("Descript  Setup"), QStringLiteral("descript"), descript, owner);

  mailGroupId = new QLineEdit(owner);
  SizeNumberField(mailGroupId, "000000");
  // Has to match the 16-bit id that Read() casts to: with a higher limit, 65536 would be stored as
  // group 0.
  LimitNumberField(mailGroupId, 65535, QStringLiteral("Mail Group ID"));
  highPriority = new QCheckBox(QStringLiteral("Send Mail with High Priority"), owner);
  auto* mail = new QGridLayout;
  mail->addWidget(Label(QStringLiteral("Mail Group ID:"), mailGroupId, owner), 0, 0);
  mail->addWidget(mailGroupId, 0, 1, Qt::AlignLeft);
  mail->setColumnStretch(2, 1);
  mail->addWidget(highPriority, 1, 0, 1, 3);
  mailGroup = MakeHostGroup(QStringLiteral("Mail  Setup"), QStringLiteral("mail"), mail, owner);

  interval = new ArrowNumberEdit(1, 1, ArrowButtons::kNoMax, owner);
  timeout = new ArrowNumberEdit(1, 1, ArrowButtons::kNoMax, owner);
  SizeNumberField(interval->lineEdit(), "0000000");
  SizeNumberField(timeout->lineEdit(), "0000000");
  LimitNumberField(interval->lineEdit(), kInt32Bound, QStringLiteral("Interval"));
  LimitNumberField(timeout->lineEdit(), kInt32Bound, QStringLiteral("Timeout"));
  auto* timerBox = new QGroupBox(QStringLiteral("Timer"), owner);
  auto* timer = new QGridLayout(timerBox);
  timer->addWidget(Label(QStringLiteral("Interval :"), interval->lineEdit(), owner), 0, 0);
  timer->addWidget(interval, 0, 1);
  timer->addWidget(new QLabel(QStringLiteral("MS"), owner), 0, 2);
  timer->addWidget(Label(QStringLiteral("Timeout:"), timeout->lineEdit(), owner), 1, 0);
  timer->addWidget(timeout, 1, 1);
  timer->addWidget(new QLabel(QStringLiteral("MS"), owner), 1, 2);
  timer->setColumnStretch(3, 1);
  // Zero must stay possible, since it selects the general limit; the upper bound is the one
  // ReadRttLimit() clamps to.
  rttLimit = new ArrowNumberEdit(10, 0, kMaxRttLimitMs, owner);
  rttLimit->lineEdit()->setObjectName(QStringLiteral("rttLimit"));
  SizeNumberField(rttLimit->lineEdit(), "0000000");
  rttLimit->setToolTip(QStringLiteral("0: the limit of the Setup's Alerting page"));
  // Has no entries until ShowAlerting() fills it; ReadParent() returns an empty string until then,
  // the same as for "(none)".
  parent = new QComboBox(owner);
  parent->setObjectName(QStringLiteral("parent"));
  parent->setToolTip(QStringLiteral("While the parent is down this host is unreachable, not down"));
  auto* alerting = new QGridLayout;
  alerting->addWidget(Label(QStringLiteral("RTT limit:"), rttLimit->lineEdit(), owner), 0, 0);
  alerting->addWidget(rttLimit, 0, 1);
  alerting->addWidget(new QLabel(QStringLiteral("MS"), owner), 0, 2);
  alerting->addWidget(Label(QStringLiteral("Parent:"), parent, owner), 1, 0);
  alerting->addWidget(parent, 1, 1, 1, 3);
  alerting->setColumnStretch(3, 1);
  auto* ping = new QVBoxLayout;
  ping->addWidget(timerBox);
  ping->addLayout(alerting);
  pingGroup = MakeHostGroup(QStringLiteral("Ping  Setup"), QStringLiteral("ping"), ping, owner);

  notifyDown = new QCheckBox(QStringLiteral("Notify when is Down"), owner);
  notifyUp = new QCheckBox(QStringLiteral("Notify when is Up"), owner);
  auto* notify = new QVBoxLayout;
  notify->addWidget(notifyDown);
  notify->addWidget(notifyUp);
  notifyGroup = MakeHostGroup(QStringLiteral("Notify"), QStringLiteral("notify"), notify, owner);

  packetSize = new QLineEdit(owner);
  SizeNumberField(packetSize, "0000000");
  LimitNumberField(packetSize, kMaxPacketSize, QStringLiteral("Packet Size"));
  auto* packetRow = new QHBoxLayout;
  packetRow->setSpacing(1);
  packetRow->addWidget(packetSize);
  // Four pairs of arrows change the one field: from 1000 to 1230 takes two steps of the 100 pair
  // and three of the 10 pair. HostDialog takes its tab order from the order of this array.
  const int steps[4] = {1, 10, 100, 1000};
  for (size_t i = 0; i < 4; ++i) {
    packetArrows[i] =
        new ArrowButtons(packetSize, steps[i], static_cast<int64_t>(kMinPacketSize), kMaxPacketSize, owner);
    const QString tip = QObject::tr("Up or down by %1").arg(steps[i]);
    packetArrows[i]->upButton()->setToolTip(tip);
    packetArrows[i]->downButton()->setToolTip(tip);
    packetRow->addWidget(packetArrows[i]);
  }
  auto* extend = new QGridLayout;
  extend->addWidget(Label(QStringLiteral("Packet Size :"), packetSize, owner), 0, 0);
  extend->addLayout(packetRow, 0, 1);
  extend->addWidget(new QLabel(QStringLiteral("Bytes"), owner), 0, 2);
  extend->setColumnStretch(3, 1);
  // A size below the signature's is sent as the smallest one: the dialog says so
  // while such a size stands in the field.
  packetNote = new QLabel(owner);
  packetNote->setObjectName(QStringLiteral("packetSizeNote"));
  packetNote->setWordWrap(true);
  // Stays hidden until a change of the text calls the handler below; filling the field from
  // SetDefaults() or Show() counts as such a change.
  packetNote->setVisible(false);
  extend->addWidget(packetNote, 1, 0, 1, 4);
  // The handler keeps this, so the object must stay at the address where it was built. With
  // packetNote as the context, the connection ends when the label is deleted.
  QObject::connect(packetSize, &QLineEdit::textChanged, packetNote, [this](const QString& text) {
    const int32_t typed = ReadDialogNumber(text);
    // Compared as signed numbers, so that -1 counts as small instead of huge. An empty field reads
    // as 0 and shows the note, 11 shows it too, and 12 hides it.
    const bool small = typed < static_cast<int32_t>(kMinPacketSize);
    packetNote->setText(small ? PacketSizeNote(typed) : QString());
    packetNote->setVisible(small);
  });
  extendGroup = MakeHostGroup(QStringLiteral("Extend Setup"), QStringLiteral("extend"), extend, owner);
}

void HostFields::SetDefaults() {
  name->clear();
  description->clear();
  mailGroupId->setText(QStringLiteral("0"));
  interval->setText(QString::number(kDefaultIntervalMs));
  timeout->setText(QString::number(kDefaultTimeoutMs));
  packetSize->setText(QString::number(kDefaultPacketSize));
  notifyDown->setChecked(true);
  notifyUp->setChecked(true);
  // Without settings the box starts ticked; otherwise it follows the program's own switch.
  highPriority->setChecked(currentSettings == nullptr || currentSettings->highPriorityMail != 0);
  // A new host is not in the list yet, so there is none to leave out of the possible parents.
  ShowAlerting(HostAlerting(), nullptr);
}

void HostFields::Show(const HostRecord& host) {
  name->setText(FromStored(host.name));
  description->setPlainText(FromStoredLines(host.description));
  mailGroupId->setText(QString::number(host.mailGroupId));
  interval->setText(QString::number(host.interval.load()));
  timeout->setText(QString::number(host.timeout.load()));
  packetSize->setText(QString::number(host.packetSize.load()));
  notifyDown->setChecked(host.notifyDown != 0);
  notifyUp->setChecked(host.notifyUp != 0);
  highPriority->setChecked(host.highPriority != 0);
  // The host itself is passed along so that it is not offered as its own parent.
  ShowAlerting(host.alerting, &host);
}

// Fills only what these fields hold: the destination is added by the dialog, as in
// HostDialog::ReadEntry(), and the RTT limit and parent are read by ApplyAlerting(). Nothing is
// refused here, so limits have to be checked before the call.
HostEntry HostFields::Read() const {
  HostEntry e;
  e.name = ToStored(name->text());
  e.description = ToStoredLines(description->toPlainText());
  // The group id is a 16-bit field; the dialog refuses more than it holds.
  e.mailGroupId = static_cast<uint16_t>(ReadDialogNumber(mailGroupId->text()));
  e.highPriority = highPriority->isChecked() ? 1 : 0;
  // Read as unsigned: only 0 to 49 are raised to the shortest interval by the host
  // rules; the timeout is taken as typed.
  e.interval = static_cast<uint32_t>(ReadDialogNumber(interval->text(), kIntervalChars));
  e.timeout = static_cast<uint32_t>(ReadDialogNumber(timeout->text()));
  // A request smaller than the reply signature could never be matched, so the host
  // rules keep the size within 12..65500; a negative number counts as too small, not
  // as a huge unsigned one.
  const int32_t packet = ReadDialogNumber(packetSize->text());
  // For example, -5 is passed on as 0, which the host rules then raise to 12.
  e.packetSize = packet < 0 ? 0u : static_cast<uint32_t>(packet);
  e.notifyDown = notifyDown->isChecked() ? 1 : 0;
  e.notifyUp = notifyUp->isChecked() ? 1 : 0;
  return e;
}

// Takes the number as typed, before any raising, so the user sees both: 5 gives "Packet Size 5 is
// stored as 12 bytes".
QString PacketSizeNote(int32_t typed) {
  return QObject::tr("Packet Size %1 is stored as %2 bytes, the smallest size a reply can be matched by.")
      .arg(typed)
      .arg(kMinPacketSize);
}

// Rebuilds the parent list from the hosts listed now. Only self is left out; longer loops, through
// a parent's own parent, are found by ParentMakesLoop() when the choice is applied.
void HostFields::ShowAlerting(const HostAlerting& alerting, const HostRecord* self) {
  rttLimit->setText(QString::number(alerting.rttLimitMs));
  parent->clear();
  // The empty data is what ReadParent() returns for no parent.
  parent->addItem(QStringLiteral("(none)"), QString());
  ForEachListedHost([&](uint32_t, const HostRecord& h) {
    // Compares addresses, so a null self leaves out no host.
    if (&h == self) return;
    const std::string identity = HostIdentity(h);
    QString label = FromStored(identity);
    if (!h.name.empty()) label += QStringLiteral("  ") + FromStored(h.name);
    parent->addItem(label, FromStored(identity));
  });
  const int at = alerting.parent.empty() ? 0 : parent->findData(FromStored(alerting.parent));
  // findData() gives -1 for a parent that is no longer listed, and the box then shows "(none)".
  parent->setCurrentIndex(at < 0 ? 0 : at);
}

uint32_t HostFields::ReadRttLimit() const {
  const int32_t typed = ReadDialogNumber(rttLimit->text());
  // The sign is tested before the cast: -1 would otherwise become 4294967295 and end up as the
  // largest limit instead of 0.
  return typed < 0 ? 0u : std::min<uint32_t>(static_cast<uint32_t>(typed), kMaxRttLimitMs);
}

std::string HostFields::ReadParent() const { return ToStored(parent->currentData().toString()); }

// Gives the same limit and parent to the hosts passed in, or changes none of them. On false, the
// reason is in *refusal unless that is null, as HostDialog passes it after checking the parent
// itself.
bool HostFields::ApplyAlerting(const std::vector<HostRecord*>& hosts, std::string* refusal) const {
  const std::string identity = ReadParent();
  // Checks the whole list before the second loop writes, so that a refusal at a later host does
  // not leave earlier ones changed.
  for (HostRecord* h : hosts) {
    if (ParentMakesLoop(*h, identity)) {
      if (refusal != nullptr) *refusal = ParentLoopMessage(*h, identity);
      return false;
    }
  }
  for (HostRecord* h : hosts) {
    h->alerting.rttLimitMs = ReadRttLimit();
    h->alerting.parent = identity;
    // Emptied together with the change of parent, so that a record kept for the former one is not
    // used any longer.
    h->alerting.parentCache = nullptr;
  }
  return true;
}

// Blocks until the message is closed. It leaves the dialog below open, so HostDialog::Finish() can
// return to the input for correction.
void ShowHostEntryRefusal(QWidget* parent, int result) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kProgramTitle), QString::fromUtf8(HostEntryMessage(result)),
                  QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace hw
