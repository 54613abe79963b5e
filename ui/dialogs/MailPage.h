#pragma once
// The "Mail" page of the Setup dialog: the SMTP server and its log-on, the mail
// options, the recipient list and the test mail. The test mail is sent with the
// values as they stand on the page, saved or not; its result comes back through the
// main window's TestMailRelay, so a result that arrives after the dialog has closed
// finds nothing and is dropped.
#include <QElapsedTimer>

#include "ui/FileChooser.h"
#include "ui/dialogs/SetupPages.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QModelIndex;
class QPushButton;

namespace hw {

class ArrowNumberEdit;
class RecipientList;
class TestMailRelay;
struct TestMail;

// The box text for a finished test mail: OK, or the failure code, the reason and the
// whole time the user waited (the reason names only one step's limit).
QString TestMailResultText(int code, const QString& reason, uint64_t waitedMs);

class MailPage : public SetupPage {
  Q_OBJECT
 public:
  MailPage(TestMailRelay& relay, QWidget* parent = nullptr);

  void Apply() override;

  RecipientList* recipients() const { return recipients_; }
  // The CA file's "Browse" asks this chooser instead of the desktop's file dialog.
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // A test mail has been queued and its result has not come back.
  bool testMailPending() const { return testMailPending_; }

 private:
  void AddRecipient();
  void DeleteRecipient();
  void EditRecipient(const QModelIndex& index);
  void SendTestMail();
  void BrowseCaFile();
  // The CA file matters only under STARTTLS or TLS.
  void EnableCaFile();
  void TestMailDone(int code, const QString& reason);
  // The port as it will be stored: the number cut to 16 bits. A number that the cut
  // would change is written back into the field, so that the user sees the port that
  // is used instead of learning it from a failing mail.
  uint16_t StoredPort();
  void ShowBox(const QString& text);
  TestMail PageMail();

  TestMailRelay& relay_;
  bool testMailPending_ = false;
  QElapsedTimer testMailClock_;
  QLineEdit* server_;
  QLineEdit* port_;
  QComboBox* security_;
  QLineEdit* caFile_;
  QPushButton* browseCaFile_;
  FileChooser chooser_ = ChooseFileWithDialog;
  QLineEdit* senderAddress_;
  QLineEdit* senderName_;
  QCheckBox* useLogin_;
  QLineEdit* userName_;
  QLineEdit* password_;
  QCheckBox* highPriority_;
  QCheckBox* repeatDownMail_;
  ArrowNumberEdit* repeatInterval_;
  QCheckBox* mailDigest_;
  ArrowNumberEdit* digestWait_;
  ArrowNumberEdit* digestInterval_;
  RecipientList* recipients_;
  QPushButton* add_;
  QPushButton* delete_;
  QPushButton* sendTest_;
  QLineEdit* testSubject_;
};

}  // namespace hw
