// The "Send test Email" button against a real SMTP server (aiosmtpd on 127.0.0.1),
// through a started engine's mail worker and the test mail relay.
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "notify/EventLog.h"
#include "tests/support/MailTestPeers.h"
#include "tests/ui/SetupTestSupport.h"
#include "ui/dialogs/MailPage.h"
#include "ui/dialogs/RecipientList.h"

namespace hw::test {
namespace {

// Generous: one SMTP session on loopback takes milliseconds, but the machine is shared.
constexpr int kMailWaitMs = 30000;

class TestMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.Start(false, &error)) << error;
    ASSERT_TRUE(scope.StartEngine());
    // Saved values the page is then changed from: the mail must use the page's.
    Settings& s = *currentSettings;
    s.smtpServer = "192.0.2.1";
    s.smtpPort = 25;
    s.senderAddress = "hw@example.org";
    s.mailAddressCount = 1;
    s.mailAddresses[0] = "ops@example.org";
    dialog = scope.Open();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    SetText("smtpServer", "127.0.0.1");
    SetText("smtpPort", QString::number(server.port()));
  }
  void TearDown() override { eventLog.Close(); }

  void SetText(const char* name, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  void PressSend() { dialog->findChild<QPushButton*>("sendTestMail")->click(); }
  bool WaitForBoxes(size_t count) {
    return WaitUntil([&] { return catcher.boxes.size() >= count; }, kMailWaitMs);
  }

  SmtpServerProcess server;
  SetupScope scope;
  BoxCatcher catcher;
  std::unique_ptr<SetupDialog> dialog;
};

TEST_F(TestMailTest, SendsThePageValuesAsTheyStandAndReportsOk) {
  SetText("testMailSubject", "unsaved subject");
  dialog->mailPage()->recipients()->AppendRow("second@example.org", 5);
  PressSend();
  EXPECT_TRUE(dialog->mailPage()->testMailPending());
  ASSERT_TRUE(WaitForBoxes(1));
  EXPECT_EQ(catcher.boxes[0].text, "Send mail OK!");
  EXPECT_EQ(catcher.boxes[0].owner, dialog.get());
  EXPECT_FALSE(dialog->mailPage()->testMailPending());

  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server.WaitForMessage(1, &mail));
  EXPECT_EQ(mail.sender, "hw@example.org");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"ops@example.org", "second@example.org"}));
  EXPECT_NE(mail.content.find("Subject: unsaved subject\r\n"), std::string::npos) << mail.content;
  EXPECT_NE(mail.content.find("X-Priority: 1\r\n"), std::string::npos);
  EXPECT_NE(mail.content.find("\r\n\r\nunsaved subject"), std::string::npos) << mail.content;

  // Sent, but not saved: Cancel keeps the old server.
  dialog->cancelButton()->click();
  EXPECT_EQ(currentSettings->smtpServer, "192.0.2.1");
  EXPECT_EQ(currentSettings->testMailSubject, "send a test Email");
}

TEST_F(TestMailTest, RefusedLogonReportsCodeOneWithTheServersText) {
  dialog->findChild<QCheckBox*>("useLogin")->click();
  SetText("userName", SmtpServerProcess::kUser);
  SetText("password", "not the password");
  catcher.answer = false;
  PressSend();
  ASSERT_TRUE(WaitForBoxes(1));
  ASSERT_NE(catcher.boxes[0].box, nullptr);
  EXPECT_FALSE(SaveShot(catcher.boxes[0].box, "setup-test-mail-refused").isEmpty());
  catcher.boxes[0].box->button(QMessageBox::Ok)->click();
  const QString text = catcher.boxes[0].text;
  EXPECT_TRUE(text.startsWith("Send mail failed! code is 1\n\nSMTP server 127.0.0.1: 535")) << text.toStdString();
  EXPECT_FALSE(text.contains("not the password"));
  EXPECT_FALSE(dialog->mailPage()->testMailPending());
  EXPECT_EQ(server.DeliveredCount(), 0);
}

TEST_F(TestMailTest, SecondPressWhilePendingSaysSoAndQueuesNoSecondMail) {
  PressSend();
  PressSend();
  EXPECT_EQ(scope.relay.pending(), 1u);
  ASSERT_TRUE(WaitForBoxes(2));
  EXPECT_EQ(catcher.boxes[0].text, "Now in waiting mail");
  EXPECT_EQ(catcher.boxes[0].owner, dialog.get());
  EXPECT_EQ(catcher.boxes[1].text, "Send mail OK!");
  QTest::qWait(300);  // a second mail would have arrived by now
  EXPECT_EQ(server.DeliveredCount(), 1);
  EXPECT_EQ(catcher.boxes.size(), 2u);

  // The result came back: the button sends again.
  PressSend();
  ASSERT_TRUE(WaitForBoxes(3));
  EXPECT_EQ(catcher.boxes[2].text, "Send mail OK!");
  EXPECT_EQ(server.DeliveredCount(), 2);
}

// The result of a mail whose dialog has gone is dropped; a dialog opened meanwhile
// hears only of its own mail.
TEST_F(TestMailTest, ClosingSetupWhileAMailIsInFlightDropsItsResult) {
  PressSend();
  ASSERT_EQ(scope.relay.pending(), 1u);
  dialog->reject();
  dialog.reset();

  auto second = scope.Open();
  second->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
  second->findChild<QLineEdit*>("smtpServer")->setText("127.0.0.1");
  second->findChild<QLineEdit*>("smtpPort")->setText(QString::number(server.port()));
  EXPECT_FALSE(second->mailPage()->testMailPending());
  second->findChild<QPushButton*>("sendTestMail")->click();
  ASSERT_TRUE(WaitUntil([&] { return scope.relay.pending() == 0; }, kMailWaitMs));
  ASSERT_TRUE(WaitForBoxes(1));
  QTest::qWait(100);
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].text, "Send mail OK!");
  EXPECT_EQ(catcher.boxes[0].owner, second.get());
  EXPECT_EQ(server.DeliveredCount(), 2);
}

// The security chosen on the page goes with the test mail, saved or not: STARTTLS
// against a server without it ends before the log-on, with the reason in the box.
TEST_F(TestMailTest, TheChosenSecurityGoesWithTheTestMail) {
  dialog->findChild<QCheckBox*>("useLogin")->click();
  SetText("userName", SmtpServerProcess::kUser);
  SetText("password", SmtpServerProcess::kPassword);
  dialog->findChild<QComboBox*>("smtpSecurity")->setCurrentIndex(kSmtpSecurityStartTls);
  catcher.answer = false;
  PressSend();
  ASSERT_TRUE(WaitForBoxes(1));
  ASSERT_NE(catcher.boxes[0].box, nullptr);
  EXPECT_FALSE(SaveShot(catcher.boxes[0].box, "setup-test-mail-no-starttls").isEmpty());
  catcher.boxes[0].box->button(QMessageBox::Ok)->click();
  // The reason, then the whole wait in seconds.
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                     "Send mail failed! code is 1\n\nSMTP server 127\\.0\\.0\\.1: the server offers "
                                     "no STARTTLS: the session ends before the log-on\n\nThe test mail was given up "
                                     "after \\d+ s in all\\."))
                  .match(catcher.boxes[0].text)
                  .hasMatch())
      << catcher.boxes[0].text.toStdString();
  EXPECT_EQ(server.Transcript().size(), 2u);  // EHLO and QUIT
  EXPECT_EQ(server.DeliveredCount(), 0);
  dialog->cancelButton()->click();
  EXPECT_EQ(currentSettings->smtpSecurity, kSmtpSecurityNone);
}

// The reason names the limit of one step; the box also names the whole wait.
TEST(TestMailResultTextTest, AFailureNamesTheWholeWait) {
  EXPECT_EQ(TestMailResultText(0, "", 36000).toStdString(), "Send mail OK!");
  EXPECT_EQ(TestMailResultText(2, "SMTP server 127.0.0.1: no reply within 18000 ms", 36004).toStdString(),
            "Send mail failed! code is 2\n\nSMTP server 127.0.0.1: no reply within 18000 ms\n\nThe test mail was "
            "given up after 36 s in all.");
  EXPECT_EQ(TestMailResultText(3, "", 1499).toStdString(),
            "Send mail failed! code is 3\n\nThe test mail was given up after 1 s in all.");
}

}  // namespace
}  // namespace hw::test
