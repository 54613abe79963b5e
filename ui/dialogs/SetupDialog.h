#pragma once
// The Setup dialog: the five pages of the settings record on a tab widget, "OK" and
// "Cancel". The pages fill from currentSettings when the dialog is made. OK applies
// every page in tab order, marks the configuration changed (hostsChanged), opens the
// log file now named and closes; Cancel and the close box write nothing.
// exec() == Accepted means all of that was done.
//
// A log file that cannot be opened is reported by the long-lived messages object,
// over this dialog, and the dialog still closes.
#include <QDialog>

#include "ui/FileChooser.h"

class QPushButton;
class QTabWidget;

namespace hw {

class Engine;
class AlertingPage;
class GeneralPage;
class ExecPage;
class MailPage;
class MailTextPage;
class QtUserMessages;
class TestMailRelay;

class SetupDialog : public QDialog {
  Q_OBJECT
 public:
  enum Page { kGeneral, kExec, kMail, kMailDown, kMailUp, kAlerting, kPageCount };

  SetupDialog(Engine& engine, QtUserMessages& messages, TestMailRelay& relay, QWidget* parent = nullptr);

  void accept() override;

  QTabWidget* tabs() const { return tabs_; }
  GeneralPage* generalPage() const { return general_; }
  MailPage* mailPage() const { return mail_; }
  AlertingPage* alertingPage() const { return alerting_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The "Browse" buttons ask this chooser instead of the desktop's file dialog.
  void SetFileChooser(FileChooser chooser);

 private:
  QtUserMessages& messages_;
  QTabWidget* tabs_;
  GeneralPage* general_;
  ExecPage* exec_;
  MailPage* mail_;
  MailTextPage* mailDown_;
  MailTextPage* mailUp_;
  AlertingPage* alerting_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace hw
