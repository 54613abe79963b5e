/*
 * Builds the mail settings form, fills it from the current settings and writes it back when Apply
 * is called. Until then the edits, recipient rows included, live in the widgets alone. The test
 * mail takes another path: PageMail gathers the widgets' values, the relay queues them, and
 * TestMailDone shows the outcome, with testMailPending_ holding off a second test in between.
 * Apply and PageMail each read the server fields on their own, so a new server setting has to be
 * added to both and to the filling at the end of the constructor.
 */
#include "ui/dialogs/MailPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/SettingRules.h"
#include "core/Settings.h"
#include "engine/Version.h"
#include "notify/ActionQueue.h"
#include "ui/TextConvert.h"
#include "ui/dialogs/DialogNumber.h"
#include "ui/dialogs/MailEntryDialog.h"
#include "ui/dialogs/PageControls.h"
#include "ui/dialogs/RecipientList.h"
#include "ui/dialogs/TestMailRelay.h"
#include "ui/widgets/ArrowNumberEdit.h"
#include "ui/widgets/NumberField.h"

namespace hw {
namespace {

// The page's numbers come from fields of 255 characters.
constexpr size_t kMailNumberChars = 255;

QLineEdit* NewEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

// A label in front of a field of a form.
void AddRow(QGridLayout* grid, int row, const char* text, QWidget* field) {
  // The label goes into the field's own parent, so the field has to be created inside its group
  // before it is handed over.
  auto* label = new QLabel(QString::fromLatin1(text), field->parentWidget());
  label->setTextFormat(Qt::PlainText);
  label->setBuddy(field);
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
}

}  // namespace

MailPage::MailPage(TestMailRelay& relay, QWidget* parent) : SetupPage(parent), relay_(relay) {
  auto* server = new QGroupBox(QStringLiteral("SMTP Server"), this);
  auto* serverGrid = new QGridLayout(server);
  server_ = NewEdit("smtpServer", server);
  port_ = NewEdit("smtpPort", server);
  // This sets the width alone, with room for twelve digits; the limit on the number comes from the
  // next call.
  port_->setMaximumWidth(port_->fontMetrics().horizontalAdvance(QStringLiteral("000000000000")));
  LimitNumberField(port_, 65535, QStringLiteral("Port"));
  // In the order of the values of smtpSecurity.
  security_ = new QComboBox(server);
  security_->setObjectName(QStringLiteral("smtpSecurity"));
  // Apply and PageMail cast the row index straight to the stored value. An entry put in the middle
  // of the table would shift the later rows and change the meaning of settings already stored.
  for (const SmtpSecurityWords& words : kSmtpSecurityWords) security_->addItem(QString::fromLatin1(words.caption));
  security_->setToolTip(
      QStringLiteral("None: plain SMTP, the password in the clear (a relay on the local network).\n"
                     "STARTTLS: the session is encrypted after its start (usually port 587).\n"
                     "TLS: encrypted from the first byte (usually port 465).\n"
                     "The server's certificate and name are always verified."));
  caFile_ = NewEdit("smtpCaFile", server);
  caFile_->setPlaceholderText(QStringLiteral("the system's certificates"));
  caFile_->setToolTip(QStringLiteral(
      "A PEM file of certificates to trust besides the system's, for a server with a certificate of its own "
      "authority; empty: the system's trusted certificates alone."));
  browseCaFile_ = NewPageButton("Browse", "browseCaFile", server);
  senderAddress_ = NewEdit("senderAddress", server);
  senderName_ = NewEdit("senderName", server);
  useLogin_ = NewCheck("SMTP Need Logon", "useLogin", server);
  userName_ = NewEdit("userName", server);
  password_ = NewEdit("password", server);
  // Never shown, and never copied out of the field.
  password_->setEchoMode(QLineEdit::Password);
  // Room for a server name or a mail address of common length.
  for (QLineEdit* e : {server_, caFile_, senderAddress_, senderName_, userName_, password_}) {
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 26);
  }
  // AddRow takes one widget per row, so the field and its button share a wrapper. Its margins are
  // zero to keep the field in line with the ones above and below.
  auto* caFileRow = new QWidget(server);
  auto* caFileLayout = new QHBoxLayout(caFileRow);
  caFileLayout->setContentsMargins(0, 0, 0, 0);
  caFileLayout->addWidget(caFile_, 1);
  caFileLayout->addWidget(browseCaFile_);
  AddRow(serverGrid, 0, "SMTP Server:", server_);
  AddRow(serverGrid, 1, "Port:", port_);
  AddRow(serverGrid, 2, "Security:", security_);
  AddRow(serverGrid, 3, "CA File:", caFileRow);
  // AddRow has just made the wrapper the label's buddy, but the wrapper is no input field, so the
  // label is pointed at the edit inside it. The position (3, 0) has to follow the row number given
  // to AddRow above, and the call has to come after it.
  qobject_cast<QLabel*>(serverGrid->itemAtPosition(3, 0)->widget())->setBuddy(caFile_);
  AddRow(serverGrid, 4, "Email From:", senderAddress_);
  AddRow(serverGrid, 5, "Email Name:", senderName_);
  serverGrid->addWidget(useLogin_, 6, 0, 1, 2);
  AddRow(serverGrid, 7, "SMTP User:", userName_);
  AddRow(serverGrid, 8, "Password:", password_);
  // Row 9 is empty and takes the spare height, which keeps the fields together at the top when the
  // other group is taller. A field added below the password needs this row, and the stretch then
  // moves down by one.
  serverGrid->setRowStretch(9, 1);
  serverGrid->setColumnStretch(1, 1);

  auto* send = new QGroupBox(QStringLiteral("Send Mail"), this);
  auto* sendRows = new QVBoxLayout(send);
  highPriority_ = NewCheck("Set Mail to High Priority", "highPriorityMail", send);
  repeatDownMail_ = NewCheck("Constant Mail when state is down", "repeatDownMail", send);
  // The arguments after the first are the range, as in digestNumber below: from 1 upwards, with no
  // maximum. The upper bound for typed text is set separately by LimitNumberField.
  repeatInterval_ = new ArrowNumberEdit(1, 1, ArrowButtons::kNoMax, send);
  repeatInterval_->lineEdit()->setObjectName(QStringLiteral("repeatMailInterval"));
  LimitNumberField(repeatInterval_->lineEdit(), kInt32Bound, QStringLiteral("MAIL Interval"));
  repeatInterval_->lineEdit()->setMaximumWidth(
      repeatInterval_->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
  auto* intervalRow = new QHBoxLayout;
  auto* intervalLabel = new QLabel(QStringLiteral("MAIL Interval :"), send);
  intervalLabel->setBuddy(repeatInterval_->lineEdit());
  intervalRow->addWidget(intervalLabel);
  intervalRow->addWidget(repeatInterval_);
  intervalRow->addWidget(new QLabel(QStringLiteral("M"), send));
  intervalRow->addStretch(1);
  // Storms: one digest mail for a group's events instead of one mail each.
  mailDigest_ = NewCheck("One digest mail for a burst of events", "mailDigest", send);
  // Unlike the port and the mail interval, these fields get no LimitNumberField here: Apply brings
  // a number outside the range back into it instead.
  const auto digestNumber = [send](const SettingRange& range, const char* name) {
    auto* edit = new ArrowNumberEdit(1, range.min, range.max, send);
    edit->lineEdit()->setObjectName(QString::fromLatin1(name));
    edit->lineEdit()->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")));
    return edit;
  };
  digestWait_ = digestNumber(kDigestWaitSecondsRange, "digestWaitSeconds");
  digestInterval_ = digestNumber(kDigestIntervalSecondsRange, "digestIntervalSeconds");
  auto* digestRow = new QHBoxLayout;
  for (auto [text, edit] : {std::pair{"Wait:", digestWait_}, std::pair{"Interval:", digestInterval_}}) {
    auto* label = new QLabel(QString::fromLatin1(text), send);
    label->setBuddy(edit->lineEdit());
    digestRow->addWidget(label);
    digestRow->addWidget(edit);
    digestRow->addWidget(new QLabel(QStringLiteral("S"), send));
  }
  digestRow->addStretch(1);
  recipients_ = new RecipientList(send);
  recipients_->setObjectName(QStringLiteral("recipients"));
  add_ = NewPageButton("Add", "addRecipient", send);
  delete_ = NewPageButton("Delete", "deleteRecipient", send);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(add_);
  listButtons->addWidget(delete_);
  listButtons->addStretch(1);
  sendRows->addWidget(highPriority_);
  sendRows->addWidget(repeatDownMail_);
  sendRows->addLayout(intervalRow);
  sendRows->addWidget(mailDigest_);
  sendRows->addLayout(digestRow);
  sendRows->addWidget(recipients_, 1);
  sendRows->addLayout(listButtons);

  sendTest_ = NewPageButton("Send test Email", "sendTestMail", this);
  testSubject_ = NewEdit("testMailSubject", this);
  auto* testRow = new QHBoxLayout;
  auto* subjectLabel = new QLabel(QStringLiteral("Subject:"), this);
  subjectLabel->setBuddy(testSubject_);
  testRow->addWidget(sendTest_);
  testRow->addWidget(subjectLabel);
  testRow->addWidget(testSubject_, 1);

  auto* columns = new QHBoxLayout;
  columns->addWidget(server, 1);
  columns->addWidget(send, 1);
  auto* page = new QVBoxLayout(this);
  page->addLayout(columns, 1);
  page->addLayout(testRow);

  // Disabled fields keep their text, and Apply stores it.
  connect(useLogin_, &QCheckBox::toggled, this, [this](bool on) {
    userName_->setEnabled(on);
    password_->setEnabled(on);
  });
  connect(repeatDownMail_, &QCheckBox::toggled, repeatInterval_, &QWidget::setEnabled);
  connect(mailDigest_, &QCheckBox::toggled, digestWait_, &QWidget::setEnabled);
  connect(mailDigest_, &QCheckBox::toggled, digestInterval_, &QWidget::setEnabled);
  connect(security_, &QComboBox::currentIndexChanged, this, &MailPage::EnableCaFile);
  connect(browseCaFile_, &QPushButton::clicked, this, &MailPage::BrowseCaFile);
  connect(add_, &QPushButton::clicked, this, &MailPage::AddRecipient);
  connect(delete_, &QPushButton::clicked, this, &MailPage::DeleteRecipient);
  // A double click is the one way to change an existing row; there is no button for it.
  connect(recipients_, &QAbstractItemView::doubleClicked, this, &MailPage::EditRecipient);
  connect(sendTest_, &QPushButton::clicked, this, &MailPage::SendTestMail);

  // Without settings the page still opens, just unfilled, and Apply then returns without doing
  // anything.
  const Settings* s = currentSettings.get();
  if (s != nullptr) {
    server_->setText(FromStored(s->smtpServer));
    port_->setText(QString::number(s->smtpPort));
    // A value without an entry (no entry path lets one in) leaves nothing selected,
    // never "None" in its place.
    security_->setCurrentIndex(s->smtpSecurity <= kSmtpSecurityTls ? s->smtpSecurity : -1);
    caFile_->setText(FromStored(s->smtpCaFile));
    senderAddress_->setText(FromStored(s->senderAddress));
    senderName_->setText(FromStored(s->senderName));
    useLogin_->setChecked(s->useLogin != 0);
    userName_->setText(FromStored(s->userName));
    password_->setText(FromStored(s->password));
    highPriority_->setChecked(s->highPriorityMail != 0);
    repeatDownMail_->setChecked(s->repeatDownMail != 0);
    repeatInterval_->setText(QString::number(s->repeatMailInterval));
    mailDigest_->setChecked(s->mailDigest != 0);
    digestWait_->setText(QString::number(s->digestWaitSeconds));
    digestInterval_->setText(QString::number(s->digestIntervalSeconds));
    recipients_->Fill(s);
    testSubject_->setText(FromStored(s->testMailSubject));
  }
  // The signals connected above fire only on a change. Setting an unchecked box to unchecked emits
  // nothing, so with the log-on off in the settings the user name and password would stay enabled
  // without these lines.
  userName_->setEnabled(useLogin_->isChecked());
  password_->setEnabled(useLogin_->isChecked());
  repeatInterval_->setEnabled(repeatDownMail_->isChecked());
  digestWait_->setEnabled(mailDigest_->isChecked());
  digestInterval_->setEnabled(mailDigest_->isChecked());
  // Needed for the same reason: choosing the entry that is already current emits no
  // currentIndexChanged.
  EnableCaFile();
}

void MailPage::EnableCaFile() {
  // With nothing selected the index is -1, so the CA file is disabled then, just as it is for
  // None.
  const bool tls = security_->currentIndex() > kSmtpSecurityNone;
  caFile_->setEnabled(tls);
  browseCaFile_->setEnabled(tls);
}

void MailPage::BrowseCaFile() {
  FileChoice choice{QStringLiteral("CA File"),
                    {QStringLiteral("PEM certificates (*.pem *.crt)"), QStringLiteral("All files (*)")},
                    QString(),
                    caFile_->text(),
                    true};
  // An empty answer, as after a cancel, leaves the path in the field as it was. A chosen path only
  // replaces the field's text; it reaches the settings with Apply.
  const QString chosen = chooser_(this, choice);
  if (!chosen.isEmpty()) caFile_->setText(chosen);
}

// Shared by Apply and PageMail, so a test mail uses the same port that Apply would store for the
// same text.
uint16_t MailPage::StoredPort() {
  const int32_t typed = ReadDialogNumber(port_->text(), kMailNumberChars);
  // Setup refuses a port past 65535 before any page applies.
  return static_cast<uint16_t>(typed);
}

// There is no return value, so this method can't refuse an entry or keep the dialog open: such
// checks have to be done before it is called.
void MailPage::Apply() {
  Settings* s = currentSettings.get();
  if (s == nullptr) return;
  s->smtpServer = ToStored(server_->text());
  s->smtpPort = StoredPort();
  // Left unselected, the stored value stays as it was.
  if (security_->currentIndex() >= 0) s->smtpSecurity = static_cast<uint8_t>(security_->currentIndex());
  s->smtpCaFile = ToStored(caFile_->text());
  s->senderName = ToStored(senderName_->text());
  s->senderAddress = ToStored(senderAddress_->text());
  s->useLogin = useLogin_->isChecked() ? 1 : 0;
  s->highPriorityMail = highPriority_->isChecked() ? 1 : 0;
  s->userName = ToStored(userName_->text());
  s->password = ToStored(password_->text());
  recipients_->Store(*s);
  s->repeatMailInterval = ReadDialogNumber(repeatInterval_->text(), kMailNumberChars);
  s->repeatDownMail = repeatDownMail_->isChecked() ? 1 : 0;
  s->mailDigest = mailDigest_->isChecked() ? 1 : 0;
  // A number typed past its range is taken as the range's nearest end.
  s->digestWaitSeconds = static_cast<uint16_t>(
      RuledSettingNumber("digestWaitSeconds", ReadDialogNumber(digestWait_->text(), kMailNumberChars)));
  // The range rule runs on the full number and the cast to 16 bits comes after it. The other way
  // round, 65537 would become 1 before the rule saw it and end up at the wrong end of the range.
  s->digestIntervalSeconds = static_cast<uint16_t>(
      RuledSettingNumber("digestIntervalSeconds", ReadDialogNumber(digestInterval_->text(), kMailNumberChars)));
  s->testMailSubject = ToStored(testSubject_->text());
}

void MailPage::AddRecipient() {
  // On the heap: the page may be gone when the dialog's loop returns.
  QPointer<MailEntryDialog> dialog = new MailEntryDialog(QString(), 0, this);
  // exec() runs first and the pointer is tested after it. If the page was destroyed meanwhile, its
  // child dialog went with it and the QPointer is null; recipients_ must not be touched then,
  // because this object is gone too.
  if (dialog->exec() == QDialog::Accepted && dialog != nullptr) {
    recipients_->AppendRow(dialog->editedMailAddress(), dialog->editedMailGroupId());
  }
  // The pointer is null if the dialog has already gone with its parent, and deleting null does
  // nothing. Otherwise this frees the dialog now instead of keeping it until the page closes.
  delete dialog.data();
}

void MailPage::DeleteRecipient() {
  const int row = recipients_->SelectedRow();
  // A negative row means there is nothing to delete. The row leaves the list without a question,
  // but the settings keep it until Apply.
  if (row >= 0) recipients_->removeRow(row);
}

void MailPage::EditRecipient(const QModelIndex& index) {
  const int row = index.row();
  // An invalid index has row -1, and Address and GroupId are asked only for a row that exists.
  if (row < 0 || row >= recipients_->rowCount()) return;
  // The same lifetime rule as in AddRecipient. The row number is taken before exec() and used
  // after it, which holds because the open dialog blocks input to the page, so the user can't
  // delete or add rows meanwhile.
  QPointer<MailEntryDialog> dialog = new MailEntryDialog(recipients_->Address(row), recipients_->GroupId(row), this);
  if (dialog->exec() == QDialog::Accepted && dialog != nullptr) {
    recipients_->SetRow(row, dialog->editedMailAddress(), dialog->editedMailGroupId());
  }
  delete dialog.data();
}

// Copies the values out of the widgets into a separate object, without reading or changing the
// current settings. The mail therefore doesn't depend on fields the user may edit, or on a page
// that may close, while it is on its way.
TestMail MailPage::PageMail() {
  TestMail mail;
  mail.server = ToStored(server_->text());
  mail.port = StoredPort();
  // Nothing selected: a mode the mail job refuses rather than sending in the clear.
  mail.smtpSecurity = security_->currentIndex() >= 0 ? static_cast<uint8_t>(security_->currentIndex()) : UINT8_MAX;
  mail.smtpCaFile = ToStored(caFile_->text());
  mail.senderName = ToStored(senderName_->text());
  mail.senderAddress = ToStored(senderAddress_->text());
  mail.useLogin = useLogin_->isChecked() ? 1 : 0;
  mail.userName = ToStored(userName_->text());
  mail.password = ToStored(password_->text());
  // Only the addresses go along; the group ids play no part in a test mail.
  mail.recipients = recipients_->StoredAddresses();
  mail.subject = ToStored(testSubject_->text());
  return mail;
}

// One test mail runs at a time, since the clock and the flag can follow only one. The flag is
// raised after Send has returned, so this relies on the relay calling back later and not from
// within Send: TestMailDone would clear the flag too early and it would then stay set.
void MailPage::SendTestMail() {
  if (testMailPending_) {
    ShowBox(QStringLiteral("Now in waiting mail"));
    return;
  }
  // The test mail goes out with the page's values: a port past 65535 is refused here too.
  if (!CheckNumberFields(this)) return;
  // Started before the mail is queued, so the time it waits in the queue counts towards the time
  // shown. If queueing fails, the next press simply restarts the clock.
  testMailClock_.start();
  // The relay calls back only while this page exists.
  const int rc = relay_.Send(PageMail(), this, [this](int code, const QString& reason) { TestMailDone(code, reason); });
  // A full queue sends nothing and says nothing; the button may be pressed again.
  if (rc == kPushQueued) testMailPending_ = true;
}

void MailPage::TestMailDone(int code, const QString& reason) {
  // Cleared for success and failure alike, so the button can send again.
  testMailPending_ = false;
  ShowBox(TestMailResultText(code, reason, static_cast<uint64_t>(testMailClock_.elapsed())));
}

// Code 0 returns at once and ignores the reason and the time. The time is rounded to the nearest
// second by adding 500 before the division: 12499 ms gives 12 s and 12500 ms gives 13 s, while
// anything under 500 ms shows as 0 s.
QString TestMailResultText(int code, const QString& reason, uint64_t waitedMs) {
  if (code == 0) return QStringLiteral("Send mail OK!");
  // The code is filled in before the reason is appended, so a "%1" in the server's words is shown
  // as it is and not taken for a place to fill.
  QString text = QStringLiteral("Send mail failed! code is %1").arg(code);
  // The server's own words tell the user which setting to fix.
  if (!reason.isEmpty()) text += QStringLiteral("\n\n") + reason;
  // The reason names one step's limit; the user waited for every attempt and step.
  text += QStringLiteral("\n\nThe test mail was given up after %1 s in all.").arg((waitedMs + 500) / 1000);
  return text;
}

void MailPage::ShowBox(const QString& text) {
  // Modal to the Setup dialog but without a loop of its own: a box still open when
  // the dialog goes away goes with it.
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, this);
  // The text can hold a server's reply. Left to guess the format, the box might take something
  // like an address in angle brackets for markup and hide it.
  box->setTextFormat(Qt::PlainText);
  // No pointer to the box is kept, so it has to free itself when closed; otherwise closed boxes
  // would pile up as children of the page.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Returns at once, so the caller carries on while the box is still open.
  box->show();
}

}  // namespace hw
