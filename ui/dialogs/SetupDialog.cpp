#include "ui/dialogs/SetupDialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

#include "core/HostList.h"
#include "notify/EventLog.h"
#include "ui/QtUserMessages.h"
#include "ui/dialogs/DialogFrame.h"
#include "ui/dialogs/MailPage.h"
#include "ui/dialogs/SetupPages.h"
#include "ui/widgets/AccessibleNames.h"
#include "ui/widgets/NumberField.h"

namespace hw {

SetupDialog::SetupDialog(Engine&, QtUserMessages& messages, TestMailRelay& relay, QWidget* parent)
    : QDialog(parent), messages_(messages) {
  setWindowTitle(QStringLiteral("Setup"));
  SetDialogFrame(this);
  tabs_ = new QTabWidget(this);
  general_ = new GeneralPage(tabs_);
  exec_ = new ExecPage(tabs_);
  mail_ = new MailPage(relay, tabs_);
  mailDown_ = new MailTextPage(MailTextPage::kDown, tabs_);
  mailUp_ = new MailTextPage(MailTextPage::kUp, tabs_);
  alerting_ = new AlertingPage(tabs_);
  tabs_->addTab(general_, QStringLiteral("General"));
  tabs_->addTab(exec_, QStringLiteral("Exec"));
  tabs_->addTab(mail_, QStringLiteral("Mail"));
  tabs_->addTab(mailDown_, QStringLiteral("Mail Down"));
  tabs_->addTab(mailUp_, QStringLiteral("Mail Up"));
  tabs_->addTab(alerting_, QStringLiteral("Alerting"));
  tabs_->setCurrentIndex(kGeneral);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter on the dialog's own controls presses OK, also with the focus on Cancel.
  ok_->setDefault(true);
  cancel_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, &SetupDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &SetupDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(DialogButtons(this, ok_, cancel_));
  NameControlsByLabels(this);
}

void SetupDialog::SetFileChooser(FileChooser chooser) {
  mail_->SetFileChooser(chooser);
  general_->SetFileChooser(std::move(chooser));
}

void SetupDialog::accept() {
  // A number past what its setting holds is refused before any page applies.
  if (!CheckNumberFields(this)) return;
  const std::array<SetupPage*, kPageCount> pages = {general_, exec_, mail_, mailDown_, mailUp_, alerting_};
  for (SetupPage* page : pages) page->Apply();
  hostsChanged = true;

  // The log named now replaces the open one. It is opened only once the whole record
  // is written: a failure box runs a loop of its own, in which the timers go on and
  // read the settings. The box is shown over this dialog; the messages object outlives
  // the dialog (the log keeps it for later write failures), so it gets its owner back.
  QPointer<QWidget> previousOwner = messages_.owner();
  QPointer<SetupDialog> self(this);
  messages_.SetOwner(this);
  OpenEventLog(&messages_);
  messages_.SetOwner(previousOwner);
  if (self != nullptr) QDialog::accept();
}

}  // namespace hw
