// The Setup dialog: every page fills from the settings and writes every field back at
// OK, Cancel writes nothing, the keyboard and enabling rules, the number arrows, the
// file choosers, the log failure at OK, and the recipient list with its entry dialog.
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <optional>

#include "core/HostList.h"
#include "notify/EventLog.h"
#include "tests/ui/SetupTestSupport.h"
#include "ui/dialogs/MailEntryDialog.h"
#include "ui/dialogs/MailPage.h"
#include "ui/dialogs/RecipientList.h"
#include "ui/dialogs/SetupPages.h"
#include "ui/widgets/ArrowNumberEdit.h"

namespace hw::test {
namespace {

// One control of a page: what it shows for UnusualSettings, what the test types into
// it (null: nothing) and what that must do to the record.
struct ControlCase {
  // The Qt object name under which Control() looks the widget up. Renaming it in the dialog breaks
  // the row here.
  const char* name;
  QString shown;
  std::optional<QString> typed;
  // Called only when typed holds a value, so a row that is merely read can leave it null. It edits
  // the expected record, not the live one.
  std::function<void(Settings&)> expect;
};

// One tab with its rows. The rows come from a function because some of them need the path of the
// test's temporary directory, which is known only once the fixture exists.
struct PageCase {
  const char* title;
  SetupDialog::Page page;
  std::function<std::vector<ControlCase>(const QString& dir)> controls;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it the
// report would show the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.title; }

std::string InDir(const QString& dir, const char* name) { return QDir(dir).filePath(name).toStdString(); }

// The rows are typed in the order given. runAtLogon is written with the value it already has and
// must change nothing, while clearing autoService leaves the run-at-logon value in startupOptions,
// so both boxes share one field. soundForDuration is only read, and the choice is changed through
// soundUntilStopped. Numbers are read leniently: " 12 hosts" is stored as 12.
std::vector<ControlCase> GeneralControls(const QString& dir) {
  const std::string newLog = InDir(dir, "new.log");
  return {
      {"runAtLogon", "1", "1", [](Settings&) {}},
      {"autoService", "1", "0", [](Settings& s) { s.startupOptions = kStartupRunAtLogon; }},
      {"sendMail", "0", "1", [](Settings& s) { s.sendMail = 1; }},
      {"runProgram", "1", "0", [](Settings& s) { s.runProgram = 0; }},
      {"programPath", "/usr/local/bin/alert ops", "/opt/watch/run me",
       [](Settings& s) { s.programPath = "/opt/watch/run me"; }},
      {"popupMessageBox", "1", "0", [](Settings& s) { s.popupMessageBox = 0; }},
      {"playSound", "0", "1", [](Settings& s) { s.playSound = 1; }},
      {"soundForDuration", "1", std::nullopt, nullptr},
      {"soundUntilStopped", "0", "1", [](Settings& s) { s.soundUntilStopped = 1; }},
      // Stored as typed: 0 is no minimum, a percentage above 100 is not refused.
      {"soundDuration", "42", "0", [](Settings& s) { s.soundDuration = 0; }},
      {"continuousLostOn", "0", "1", [](Settings& s) { s.continuousLostOn = 1; }},
      {"continuousLostCount", "7", " 12 hosts", [](Settings& s) { s.continuousLostCount = 12; }},
      {"lostRateOn", "0", "1", [](Settings& s) { s.lostRateOn = 1; }},
      {"lostRatePercent", "55", "150", [](Settings& s) { s.lostRatePercent = 150; }},
      {"logFileName", QString::fromStdString(InDir(dir, "old.log")), QString::fromStdString(newLog),
       [newLog](Settings& s) { s.logFileName = newLog; }},
      {"csvLog", "0", "1", [](Settings& s) { s.logOptions = 0x7; }},
      {"logSummary", "1", "0", [](Settings& s) { s.logSummary = 0; }},
      {"logStateChanged", "0", "1", [](Settings& s) { s.logStateChanged = 1; }},
      {"logNotify", "0", "1", [](Settings& s) { s.logNotify = 1; }},
      {"desktopNotifications", "0", "1", [](Settings& s) { s.desktopNotifications = 1; }},
  };
}

std::vector<ControlCase> ExecControls(const QString&) {
  // The editor works with bare line feeds and the record with CR LF. Typing "a <EVENT>\nb\n" must
  // therefore store "a <EVENT>\r\nb\r\n", with the closing line break kept.
  return {{"programParameters", "HOST=<HOST>\nsecond line", "a <EVENT>\nb\n",
           [](Settings& s) { s.programParameters = "a <EVENT>\r\nb\r\n"; }}};
}

// A field that depends on a switch stands before the row that turns the switch off: userName and
// password before useLogin, repeatMailInterval before repeatDownMail. They are thus typed while
// enabled, and OK must store them although they are disabled by then.
std::vector<ControlCase> MailControls(const QString&) {
  return {
      {"smtpServer", "mail.example.org", "127.0.0.2", [](Settings& s) { s.smtpServer = "127.0.0.2"; }},
      // The largest port; more is refused (PortFieldTakesOnlyWhatAPortHolds).
      {"smtpPort", "2525", "65535", [](Settings& s) { s.smtpPort = 65535; }},
      {"smtpSecurity", "TLS", "STARTTLS", [](Settings& s) { s.smtpSecurity = kSmtpSecurityStartTls; }},
      {"smtpCaFile", "/etc/hostwarden/ca.pem", "/srv/mail ca.pem",
       [](Settings& s) { s.smtpCaFile = "/srv/mail ca.pem"; }},
      {"senderAddress", "hw@example.org", "ops@example.net", [](Settings& s) { s.senderAddress = "ops@example.net"; }},
      {"senderName", "Ops Team", "Night Shift", [](Settings& s) { s.senderName = "Night Shift"; }},
      // Typed, then the log-on switched off: both are kept and stored.
      {"userName", "ops", "night", [](Settings& s) { s.userName = "night"; }},
      {"password", "pass word", "an0ther secret", [](Settings& s) { s.password = "an0ther secret"; }},
      {"useLogin", "1", "0", [](Settings& s) { s.useLogin = 0; }},
      {"highPriorityMail", "0", "1", [](Settings& s) { s.highPriorityMail = 1; }},
      {"repeatMailInterval", "9", "30", [](Settings& s) { s.repeatMailInterval = 30; }},
      {"repeatDownMail", "1", "0", [](Settings& s) { s.repeatDownMail = 0; }},
      // Typed past their ranges: the nearest end is stored.
      {"digestWaitSeconds", "25", "700", [](Settings& s) { s.digestWaitSeconds = 600; }},
      {"digestIntervalSeconds", "120", "5", [](Settings& s) { s.digestIntervalSeconds = 10; }},
      {"mailDigest", "1", "0", [](Settings& s) { s.mailDigest = 0; }},
      {"testMailSubject", "ping", "a test", [](Settings& s) { s.testMailSubject = "a test"; }},
  };
}

// The body has an empty line in the middle, so "x\n\ny" must come back as "x\r\n\r\ny": each line
// break is converted by itself and none is dropped or merged.
std::vector<ControlCase> MailDownControls(const QString&) {
  return {
      {"downMailSubject", "D <HOST>", "down: <NAME>", [](Settings& s) { s.downMailSubject = "down: <NAME>"; }},
      {"downMailBody", "d1\nd2", "x\n\ny", [](Settings& s) { s.downMailBody = "x\r\n\r\ny"; }},
  };
}

std::vector<ControlCase> MailUpControls(const QString&) {
  return {
      {"upMailSubject", "U <NAME>", "up again", [](Settings& s) { s.upMailSubject = "up again"; }},
      {"upMailBody", "u1\n\nu3", "<HOST>\nis up", [](Settings& s) { s.upMailBody = "<HOST>\r\nis up"; }},
  };
}

// Two rows go past a limit and one stays inside. 9000000 is cut to 3600000 and a low percentage of
// 0 is raised to 1, while a high percentage of 70 is stored as it is. The low and high values
// typed here keep low under high.
std::vector<ControlCase> AlertingControls(const QString&) {
  return {
      // A typed number is kept within its rule.
      {"rttLimitMs", "250", "9000000", [](Settings& s) { s.rttLimitMs = 3600000; }},
      {"flapHighPercent", "60", "70", [](Settings& s) { s.flapHighPercent = 70; }},
      {"flapLowPercent", "20", "0", [](Settings& s) { s.flapLowPercent = 1; }},
      {"flapDetection", "1", "0", [](Settings& s) { s.flapDetection = 0; }},
  };
}

// Shared by the page test, which takes one entry per run, and by the Cancel test, which types into
// all of them in one dialog. The page value doubles as the tab index, so it must agree with the
// order in which the dialog adds its tabs.
const PageCase kPages[] = {
    {"General", SetupDialog::kGeneral, GeneralControls}, {"Exec", SetupDialog::kExec, ExecControls},
    {"Mail", SetupDialog::kMail, MailControls},          {"MailDown", SetupDialog::kMailDown, MailDownControls},
    {"MailUp", SetupDialog::kMailUp, MailUpControls},    {"Alerting", SetupDialog::kAlerting, AlertingControls},
};

template <typename W = QWidget>
W* Control(QWidget* root, const char* name) {
  // A fatal assertion cannot be used in a function that returns a value. A missing or wrongly
  // typed control is therefore recorded as a failure and null is returned, and the caller must
  // check the pointer if it wants to stop cleanly.
  W* w = root->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Gives every test a fresh settings record and a copy of it to compare with. The record, the
// changed flag and the event log are shared by the whole program, so they are set up or closed
// around each test, lest one test's OK leak into the next.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    currentSettings = std::make_unique<Settings>(UnusualSettings(scope.dir.path()));
    // Copied before a dialog exists, so it still holds the starting values after OK has written to
    // the live record.
    original = *currentSettings;
    hostsChanged = false;
  }
  // An accepted dialog may have opened the log in the temporary directory. TearDown runs before
  // the fixture's members are destroyed, so the log is closed while scope still exists.
  void TearDown() override { eventLog.Close(); }

  // Waits until the window is really on screen, since focus, key events and row geometry depend on
  // a shown window. The caller owns the dialog and it is destroyed with the returned pointer.
  std::unique_ptr<SetupDialog> OpenShown() {
    auto dialog = scope.Open();
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }

  SetupScope scope;
  Settings original;
};

// SetupTest already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class SetupPageTest : public SetupTest, public ::testing::WithParamInterface<PageCase> {};

// A page that forgets a field, or writes one from the wrong control, leaves a
// difference somewhere in the record.
TEST_P(SetupPageTest, FillsFromTheSettingsAndOkWritesEveryField) {
  const PageCase& page = GetParam();
  auto dialog = OpenShown();
  dialog->tabs()->setCurrentIndex(page.page);
  QWidget* pageWidget = dialog->tabs()->widget(page.page);
  Settings expected = original;
  // Applied before the rows are, so that what a row expects is laid over it and wins.
  ExpectOkNormalised(expected);

  const std::vector<ControlCase> controls = page.controls(scope.dir.path());
  // All controls are read before the first one is typed into. In a single loop, a value typed into
  // one control could change another that has not been checked yet, as with the two sound choices.
  for (const ControlCase& c : controls) {
    QWidget* w = Control(pageWidget, c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ReadControl(w), c.shown) << c.name;
  }
  for (const ControlCase& c : controls) {
    if (!c.typed) continue;
    WriteControl(Control(pageWidget, c.name), *c.typed);
    c.expect(expected);
  }
  dialog->okButton()->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(hostsChanged);
  ExpectSameSettings(*currentSettings, expected);
}

// The titles become part of the test names, where GoogleTest takes only letters, digits and
// underscores. That is why kPages says "MailDown" while the tab itself reads "Mail Down".
INSTANTIATE_TEST_SUITE_P(Pages, SetupPageTest, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(SetupTest, TabsAndButtonsInTheirOrder) {
  auto dialog = scope.Open();
  EXPECT_EQ(dialog->windowTitle(), "Setup");
  QStringList titles;
  for (int i = 0; i < dialog->tabs()->count(); ++i) titles << dialog->tabs()->tabText(i);
  // The other tests use SetupDialog::Page values as tab indexes, so a changed order here would
  // also send them to the wrong page.
  EXPECT_EQ(titles, QStringList({"General", "Exec", "Mail", "Mail Down", "Mail Up", "Alerting"}));
  EXPECT_EQ(dialog->tabs()->currentIndex(), 0);
  EXPECT_EQ(dialog->okButton()->text(), "OK");
  EXPECT_TRUE(dialog->okButton()->isDefault());
  EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
}

// The texts as the user reads them, blanks included.
TEST_F(SetupTest, ShowsTheTextsAsWritten) {
  auto dialog = scope.Open();
  // Collected from the whole dialog, hidden pages included. The check runs one way only: each
  // expected text must be present somewhere, but a further text in the dialog does not fail the
  // test, nor does it matter which page a text is on.
  QStringList texts;
  for (auto* b : dialog->findChildren<QAbstractButton*>()) texts << b->text();
  for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
  for (auto* g : dialog->findChildren<QGroupBox*>()) texts << g->title();
  const char* expected[] = {"STARTUP",
                            "NOTIFY",
                            "NOTIFY TRIGGER",
                            "LOG",
                            "Run Hostwarden at start up",
                            "Start service automatically",
                            "Send Email",
                            "Run the Exe:",
                            "Browse",
                            "Popup a Message Box ",
                            "Sound",
                            "Until By Breaking",
                            "Duration:",
                            "S",
                            "Continuous Lost",
                            "Lost rate",
                            "%",
                            "Log Filename: ",
                            "Save as CSV file",
                            "Log Event Summary every 60 seconds",
                            "Log state changed Event",
                            "Log notify Event",
                            "The Execute file  will be executed with parameter which MACRO \nwill be replaced",
                            "Parameter:",
                            "MACRO:",
                            "<NAME> : ",
                            "the NAME of the point that is down",
                            "<HOST> : ",
                            "the IP address of the point that is down",
                            "<DATE TIME> : ",
                            "the date and time when the point is down",
                            "<EVENT> :",
                            "the matter that the point is down",
                            "<LOST RATE> :",
                            "the lost rate that the point is down",
                            "SMTP Server",
                            "Send Mail",
                            "SMTP Server:",
                            "Port:",
                            "Security:",
                            "CA File:",
                            "Email From:",
                            "Email Name:",
                            "SMTP Need Logon",
                            "SMTP User:",
                            "Password:",
                            "Set Mail to High Priority",
                            "Constant Mail when state is down",
                            "MAIL Interval :",
                            "M",
                            "Add",
                            "Delete",
                            "Send test Email",
                            "Subject:",
                            "Body:"};
  for (const char* t : expected) EXPECT_TRUE(texts.contains(QString::fromLatin1(t))) << t;
  // The macros are text, never markup.
  for (auto* l : dialog->findChildren<QLabel*>()) {
    // QLabel guesses the format from the content by default, and a text such as "<NAME> : " could
    // be taken for a tag and vanish from the screen. The format has to be set to plain text
    // explicitly.
    if (l->text().startsWith('<')) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    }
  }
  auto* list = Control<QTableWidget>(dialog.get(), "recipients");
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Mail Address");
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Mail Group ID");
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

// Cancel, the close box and Escape on the dialog's own buttons: every page typed into,
// nothing stored, no log opened.
TEST_F(SetupTest, CancelWritesNothing) {
  const std::function<void(SetupDialog&)> ways[] = {
      [](SetupDialog& d) { d.cancelButton()->click(); },
      [](SetupDialog& d) { d.close(); },
      [](SetupDialog& d) { QTest::keyClick(d.okButton(), Qt::Key_Escape); },
  };
  // Each way of leaving gets a dialog of its own. Because nothing may have been stored, the next
  // round starts from the same record without a reset.
  for (size_t way = 0; way < std::size(ways); ++way) {
    auto dialog = OpenShown();
    for (const PageCase& page : kPages) {
      for (const ControlCase& c : page.controls(scope.dir.path())) {
        if (c.typed) WriteControl(Control(dialog.get(), c.name), *c.typed);
      }
    }
    // The recipient list is not among the rows of kPages, so it is changed by hand. Without this,
    // a list that wrote itself back at once would go unnoticed.
    dialog->mailPage()->recipients()->removeRow(0);
    ways[way](*dialog);
    EXPECT_EQ(dialog->result(), QDialog::Rejected) << way;
    EXPECT_FALSE(dialog->isVisible()) << way;
    EXPECT_FALSE(hostsChanged) << way;
    ExpectSameSettings(*currentSettings, original);
    // new.log is the name typed on the General page, so its absence shows that the typed log was
    // not opened either.
    EXPECT_FALSE(QFileInfo::exists(QDir(scope.dir.path()).filePath("new.log"))) << way;
  }
}

// Return and Escape are sent to controls inside the pages and to the dialog's own parts. Inside a
// page neither key may close the dialog, whether the control is a field, a check box, a button or
// the list. Outside the pages Escape rejects and Return accepts, even with the focus on Cancel,
// because Return goes to the default button, OK.
TEST_F(SetupTest, EnterInsideAPageNeverEndsTheDialogNorDoesEscape) {
  enum Outcome { kStaysOpen, kAccepted, kRejected };
  struct KeyCase {
    const char* target;  // a control's name, or the dialog's own "tabs", "ok", "cancel"
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Outcome outcome;
  };
  const KeyCase cases[] = {
      {"smtpServer", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"soundDuration", Qt::Key_Enter, Qt::KeypadModifier, kStaysOpen},
      {"sendMail", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"browseLog", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"sendTestMail", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"recipients", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"programParameters", Qt::Key_Return, Qt::NoModifier, kStaysOpen},
      {"smtpServer", Qt::Key_Escape, Qt::NoModifier, kStaysOpen},
      {"recipients", Qt::Key_Escape, Qt::NoModifier, kStaysOpen},
      {"upMailBody", Qt::Key_Escape, Qt::NoModifier, kStaysOpen},
      {"tabs", Qt::Key_Return, Qt::NoModifier, kAccepted},
      {"cancel", Qt::Key_Return, Qt::NoModifier, kAccepted},
      {"tabs", Qt::Key_Escape, Qt::NoModifier, kRejected},
      {"ok", Qt::Key_Escape, Qt::NoModifier, kRejected},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " key " + std::to_string(c.key));
    int chooserCalls = 0;
    auto dialog = OpenShown();
    // Counts calls instead of opening a real file dialog. The browseLog row relies on it: Return
    // on that button must neither close the dialog nor press the button, so the count stays at 0.
    dialog->SetFileChooser([&](QWidget*, const FileChoice&) {
      ++chooserCalls;
      return QString();
    });
    const std::string target = c.target;
    QWidget* w = target == "tabs"     ? dialog->tabs()->tabBar()
                 : target == "ok"     ? dialog->okButton()
                 : target == "cancel" ? dialog->cancelButton()
                                      : Control(dialog.get(), c.target);
    ASSERT_NE(w, nullptr);
    // A control on a hidden page cannot take the focus, so the page that contains it is brought to
    // the front first. The tab bar, OK and Cancel lie in no page, and for them the first tab stays
    // current.
    for (int i = 0; i < dialog->tabs()->count(); ++i) {
      if (dialog->tabs()->widget(i)->isAncestorOf(w)) dialog->tabs()->setCurrentIndex(i);
    }
    w->setFocus();
    QTest::keyClick(w, c.key, c.modifiers);
    QApplication::processEvents();
    EXPECT_EQ(dialog->isVisible(), c.outcome == kStaysOpen);
    if (c.outcome != kStaysOpen) {
      EXPECT_EQ(dialog->result(), c.outcome == kAccepted ? QDialog::Accepted : QDialog::Rejected);
    }
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(hostsChanged, c.outcome == kAccepted);
    // An accepted case has written to the record and raised the flag. Both go back to their
    // starting values so that the cases do not depend on their order.
    hostsChanged = false;
    *currentSettings = original;
  }
}

TEST_F(SetupTest, EnterInAMultiLineFieldIsANewLineStoredAsCrLf) {
  auto dialog = OpenShown();
  dialog->tabs()->setCurrentIndex(SetupDialog::kMailDown);
  auto* body = Control<QPlainTextEdit>(dialog.get(), "downMailBody");
  body->clear();
  body->setFocus();
  QTest::keyClicks(body, "one");
  QTest::keyClick(body, Qt::Key_Return);
  QTest::keyClicks(body, "two");
  // Shift with Return puts a line separator character into the document rather than a new
  // paragraph. It must still be stored as CR LF, like the breaks from Return and from Enter on the
  // keypad.
  QTest::keyClick(body, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(body, "three");
  QTest::keyClick(body, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(dialog->isVisible());
  dialog->okButton()->click();
  EXPECT_EQ(currentSettings->downMailBody, "one\r\ntwo\r\nthree\r\n");
}

TEST_F(SetupTest, SwitchesEnableTheirFieldsAndDisabledFieldsKeepTheirText) {
  struct EnableCase {
    const char* check;
    std::vector<const char*> fields;
  };
  const EnableCase cases[] = {{"useLogin", {"userName", "password"}}, {"repeatDownMail", {"repeatMailInterval"}}};
  // Both starting states are tried, because the enabling must be right when the page is filled and
  // not only after a click.
  for (bool startOn : {true, false}) {
    currentSettings->useLogin = startOn;
    currentSettings->repeatDownMail = startOn;
    auto dialog = OpenShown();
    auto* interval = Control<QLineEdit>(dialog.get(), "repeatMailInterval");
    // The line edit found by name sits inside an ArrowNumberEdit, its parent, which also owns the
    // two arrow buttons. The arrows have to follow the same switch as the edit.
    auto* arrows = qobject_cast<ArrowNumberEdit*>(interval->parentWidget())->arrows();
    for (const EnableCase& c : cases) {
      auto* check = Control<QCheckBox>(dialog.get(), c.check);
      // The first pass checks the state as loaded without a click, the second flips the switch and
      // the third flips it back. Starting on, that gives on, off, on.
      for (bool on : {startOn, !startOn, startOn}) {
        if (check->isChecked() != on) check->click();
        for (const char* name : c.fields) {
          auto* field = Control<QLineEdit>(dialog.get(), name);
          EXPECT_EQ(field->isEnabled(), on) << name << " start " << startOn;
          EXPECT_FALSE(field->text().isEmpty()) << name;
        }
      }
    }
    // The loop above leaves each switch where it began, so startOn is the state to expect here.
    EXPECT_EQ(arrows->upButton()->isEnabled(), startOn);
    EXPECT_EQ(arrows->downButton()->isEnabled(), startOn);
    // "Run the Exe:" enables nothing: the program can be chosen before it is switched on.
    auto* runProgram = Control<QCheckBox>(dialog.get(), "runProgram");
    // Two clicks take the switch through both of its states and end where it started.
    for (int i = 0; i < 2; ++i) {
      runProgram->click();
      EXPECT_TRUE(Control(dialog.get(), "programPath")->isEnabled());
      EXPECT_TRUE(Control(dialog.get(), "browseProgram")->isEnabled());
    }
    // The CA file counts only under STARTTLS or TLS.
    auto* security = Control<QComboBox>(dialog.get(), "smtpSecurity");
    EXPECT_EQ(security->count(), 3);
    // Ends on 0 again, so the fields are also seen going from enabled to disabled. The path must
    // survive every change of mode.
    for (int mode : {0, 1, 2, 0}) {
      security->setCurrentIndex(mode);
      EXPECT_EQ(Control(dialog.get(), "smtpCaFile")->isEnabled(), mode != 0) << mode;
      EXPECT_EQ(Control(dialog.get(), "browseCaFile")->isEnabled(), mode != 0) << mode;
      EXPECT_EQ(Control<QLineEdit>(dialog.get(), "smtpCaFile")->text(), "/etc/hostwarden/ca.pem");
    }
  }
}

TEST_F(SetupTest, PasswordIsMasked) {
  auto dialog = OpenShown();
  auto* password = Control<QLineEdit>(dialog.get(), "password");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->text(), "pass word");
  // text() returns the real password whatever the echo mode is. displayText() is what is painted,
  // so that is where the mask has to show.
  EXPECT_FALSE(password->displayText().contains("pass"));
}

// Text that is not a number counts as 0, and the result of a step is never less than 1: "abc" goes
// to 1 in both directions, and "-5" stepped up would be -4 and becomes 1. " 7x" is read as 7 and
// steps to 8. There is no upper stop at 99999, and the percentage field follows the same rule as
// the others.
TEST_F(SetupTest, ArrowsStepByOneAndNeverGoBelowOne) {
  struct ArrowCase {
    const char* start;
    bool up;
    const char* result;
  };
  const ArrowCase cases[] = {{"1", false, "1"},   {"0", false, "1"},  {"abc", false, "1"},
                             {"abc", true, "1"},  {"-5", true, "1"},  {"41", true, "42"},
                             {"41", false, "40"}, {" 7x", true, "8"}, {"99999", true, "100000"}};
  auto dialog = OpenShown();
  for (const char* field : {"soundDuration", "continuousLostCount", "lostRatePercent", "repeatMailInterval"}) {
    auto* edit = Control<QLineEdit>(dialog.get(), field);
    // The arrows belong to the wrapper around the edit. The pointer is checked with a fatal
    // assertion because each case below goes through it.
    auto* number = qobject_cast<ArrowNumberEdit*>(edit->parentWidget());
    ASSERT_NE(number, nullptr) << field;
    for (const ArrowCase& c : cases) {
      edit->setText(c.start);
      (c.up ? number->arrows()->upButton() : number->arrows()->downButton())->click();
      EXPECT_EQ(edit->text(), c.result) << field << " " << c.start << (c.up ? " up" : " down");
    }
  }
}

// The port holds 16 bits: a larger number is refused by OK with the bound named, and
// nothing of the settings changes; the digits are still read leniently.
TEST_F(SetupTest, PortFieldTakesOnlyWhatAPortHolds) {
  struct PortCase {
    const char* typed;
    const char* refusal;  // null: stored
    uint16_t stored;
  };
  const PortCase cases[] = {{"25", nullptr, 25},
                            {"65535", nullptr, 65535},
                            {"70000", "Port can be at most 65535 !", 0},
                            {"25abc", nullptr, 25},
                            {"abc", nullptr, 0}};
  for (const PortCase& c : cases) {
    // Set again for every case, since an accepted case stores its own port. The refused case needs
    // a known value to show that nothing was written.
    currentSettings->smtpPort = 2525;
    auto dialog = OpenShown();
    auto* port = Control<QLineEdit>(dialog.get(), "smtpPort");
    // setText bypasses the checks that apply to keystrokes, so it can put in "25abc", which a user
    // could not type. OK must cope with it and stores 25.
    port->setText(c.typed);
    // setText does not send this signal, so it is raised by hand as if the user had left the
    // field. The text must stay as typed, because the refusal belongs to OK and not to leaving the
    // field.
    emit port->editingFinished();
    EXPECT_EQ(port->text(), c.typed);
    QString seen;
    // Armed before the click, because a modal box runs its own event loop and the click does not
    // return until the box is closed. It is armed only where a refusal is expected.
    if (c.refusal != nullptr)
      WhenModalShows([&](QWidget* w) {
        seen = MessageBoxText(w);
        w->close();
      });
    dialog->okButton()->click();
    if (c.refusal == nullptr) {
      EXPECT_EQ(currentSettings->smtpPort, c.stored) << c.typed;
    } else {
      EXPECT_EQ(seen, QString(c.refusal));
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(currentSettings->smtpPort, 2525);
      // Typed digits stop at the bound's length; letters are not taken.
      port->clear();
      QTest::keyClicks(port, "7000000x");
      // Five digits fit and the rest is dropped, so "7000000x" leaves "70000". That is still above
      // 65535, which is why the length limit cannot replace the check at OK.
      EXPECT_EQ(port->text(), "70000");
    }
  }
}

TEST_F(SetupTest, BrowseAsksTheChooserAndCancelKeepsTheText) {
  struct BrowseCase {
    const char* button;
    const char* field;
    QString answer;  // empty: cancelled
    QStringList filters;
    QString suffix;
    // True for files that are to be read, the program and the certificates. False for the log,
    // which may be given a name that does not exist yet.
    bool mustExist;
  };
  const QString chosenLog = QDir(scope.dir.path()).filePath("chosen.log");
  const QStringList logFilters = {"log file (*.log)", "Text file (*.txt)", "CSV file (*.csv)", "All files (*)"};
  const QStringList caFilters = {"PEM certificates (*.pem *.crt)", "All files (*)"};
  const BrowseCase cases[] = {
      {"browseProgram", "programPath", "/usr/bin/logger", {"All files (*)"}, "", true},
      {"browseProgram", "programPath", "", {"All files (*)"}, "", true},
      {"browseLog", "logFileName", chosenLog, logFilters, "log", false},
      {"browseLog", "logFileName", "", logFilters, "log", false},
      {"browseCaFile", "smtpCaFile", "/etc/ssl/certs/ca.pem", caFilters, "", true},
      {"browseCaFile", "smtpCaFile", "", caFilters, "", true},
  };
  for (const BrowseCase& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " -> " + c.answer.toStdString());
    auto dialog = OpenShown();
    auto* field = Control<QLineEdit>(dialog.get(), c.field);
    const QString before = field->text();
    std::vector<FileChoice> asked;
    // Stands in for the file dialog and records what it was asked for. The parent may be any
    // widget in the dialog, so its window is compared, and the answer is returned as if the user
    // had picked it.
    dialog->SetFileChooser([&](QWidget* parent, const FileChoice& choice) {
      EXPECT_EQ(parent->window(), dialog.get());
      asked.push_back(choice);
      return c.answer;
    });
    Control<QPushButton>(dialog.get(), c.button)->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].nameFilters, c.filters);
    EXPECT_EQ(asked[0].defaultSuffix, c.suffix);
    EXPECT_EQ(asked[0].mustExist, c.mustExist);
    // The chooser starts from the text now in the field. The field takes the answer if there is
    // one and otherwise keeps this text.
    EXPECT_EQ(asked[0].current, before);
    EXPECT_EQ(field->text(), c.answer.isEmpty() ? before : c.answer);
  }
  // Choosing a log file opens nothing; OK does.
  EXPECT_FALSE(QFileInfo::exists(chosenLog));
  // A second dialog follows one choice through to OK. The file appears only at that point, so a
  // choice that is later cancelled leaves no file behind.
  auto dialog = OpenShown();
  dialog->SetFileChooser([&](QWidget*, const FileChoice&) { return chosenLog; });
  Control<QPushButton>(dialog.get(), "browseLog")->click();
  EXPECT_FALSE(QFileInfo::exists(chosenLog));
  dialog->okButton()->click();
  EXPECT_TRUE(QFileInfo::exists(chosenLog));
  EXPECT_TRUE(eventLog.IsOpen());
}

// A log name that cannot be opened: one box over the dialog once every page has been
// applied, the dialog closes with OK, and the messages object gets its owner back.
TEST_F(SetupTest, LogThatCannotBeOpenedIsReportedOnceAndOkStillCloses) {
  QWidget mainWindow;
  mainWindow.show();
  // The dialog must become the owner while it applies its pages, so that the box lies over it, and
  // this window must be the owner again afterwards.
  scope.messages.SetOwner(&mainWindow);
  BoxCatcher catcher;
  // While the box is up the timers go on: they must find the whole record written.
  bool appliedWhenShown = false;
  // Runs while the box is still open. The log name is on the General page and this subject on a
  // later one, so a box shown as soon as the General page had been applied would find the old
  // subject and leave the flag false.
  catcher.onBox = [&] {
    appliedWhenShown = hostsChanged && currentSettings->upMailSubject == "after the General page";
  };
  auto dialog = OpenShown();
  // A directory is a name that exists but cannot be opened as a log file, which gives a sure
  // failure and a known reason in the message.
  Control<QLineEdit>(dialog.get(), "logFileName")->setText(scope.dir.path());
  Control<QLineEdit>(dialog.get(), "upMailSubject")->setText("after the General page");
  dialog->okButton()->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  QTest::qWait(100);  // a second box would show by now
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].text, "OPEN log file of   " + scope.dir.path() + "   failed! (Is a directory)");
  EXPECT_EQ(catcher.boxes[0].owner, dialog.get());
  EXPECT_TRUE(appliedWhenShown);
  EXPECT_FALSE(eventLog.IsOpen());
  // The failed name is stored all the same. A log that does not open undoes nothing of what was
  // typed.
  EXPECT_EQ(currentSettings->logFileName, scope.dir.path().toStdString());
  EXPECT_EQ(currentSettings->upMailSubject, "after the General page");
  EXPECT_TRUE(hostsChanged);
  EXPECT_EQ(scope.messages.owner(), &mainWindow);
}

// Before the record exists the pages show nothing and OK writes nothing.
TEST_F(SetupTest, WithoutASettingsRecordNothingIsFilledOrWritten) {
  // The record is held by a pointer that is null until it has been created, so filling and
  // applying both have to allow for its absence.
  currentSettings.reset();
  auto dialog = OpenShown();
  EXPECT_EQ(Control<QLineEdit>(dialog.get(), "smtpPort")->text(), "");
  EXPECT_EQ(Control<QPlainTextEdit>(dialog.get(), "programParameters")->toPlainText(), "");
  EXPECT_EQ(dialog->mailPage()->recipients()->rowCount(), 0);
  Control<QLineEdit>(dialog.get(), "smtpServer")->setText("typed");
  // OK still closes the dialog as accepted. The typed server is dropped, and no record is created
  // to hold it.
  dialog->okButton()->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(currentSettings, nullptr);
  EXPECT_FALSE(eventLog.IsOpen());
}

// ---- recipients ----

class RecipientTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    dialog = OpenShown();
    dialog->tabs()->setCurrentIndex(SetupDialog::kMail);
    list = dialog->mailPage()->recipients();
    QApplication::processEvents();
  }

  // Gives each row as "address|group", so one comparison covers the number of rows, their order
  // and both columns.
  QStringList Rows() const {
    QStringList rows;
    for (int r = 0; r < list->rowCount(); ++r) rows << list->item(r, 0)->text() + "|" + list->item(r, 1)->text();
    return rows;
  }

  // Runs act on the entry dialog that the double click or button opens.
  void WithEntryDialog(const std::function<void(MailEntryDialog*)>& act, int timeoutMs = 5000) {
    // Only sets up the watch, so it has to be called before the click that opens the dialog. act
    // is captured by copy because it usually refers to a temporary that is gone by the time the
    // dialog shows. A dialog still open after act is rejected, since otherwise its modal loop
    // would go on and the click would never return.
    WhenModalShows(
        [act](QWidget* w) {
          auto* entry = qobject_cast<MailEntryDialog*>(w);
          ASSERT_NE(entry, nullptr);
          act(entry);
          if (entry->isVisible()) entry->reject();
        },
        timeoutMs);
  }

  void DoubleClickAt(QPoint p) { DoubleClick(list->viewport(), p); }
  // Taken from the group column, though a double click anywhere in the row is meant to edit it.
  // The point is in viewport coordinates, as DoubleClickAt needs.
  QPoint RowPoint(int row) const { return list->visualRect(list->model()->index(row, 1)).center(); }

  std::unique_ptr<SetupDialog> dialog;
  // Belongs to the dialog. A test that replaces the dialog must fetch this pointer again.
  RecipientList* list = nullptr;
};

TEST_F(RecipientTest, AddKeepsTheDialogOpenUntilTheEntryIsTaken) {
  struct Attempt {
    const char* address;
    const char* group;
    bool closes;
  };
  const Attempt attempts[] = {{"new@example.org", "-1", false}, {"", "5", false}, {"new@example.org", "abc", true}};
  // The checks in the callback run only if the entry dialog opens. This flag makes the test fail
  // when it does not, instead of passing with nothing checked.
  bool checked = false;
  WithEntryDialog([&](MailEntryDialog* entry) {
    EXPECT_EQ(entry->windowTitle(), "Add Mail");
    EXPECT_EQ(entry->addressEdit()->text(), "");
    EXPECT_EQ(entry->groupEdit()->text(), "0");
    for (const Attempt& a : attempts) {
      entry->addressEdit()->setText(a.address);
      entry->groupEdit()->setText(a.group);
      entry->applyButton()->click();
      EXPECT_EQ(entry->isVisible(), !a.closes) << a.address << " " << a.group;
    }
    checked = true;
  });
  Control<QPushButton>(dialog.get(), "addRecipient")->click();
  EXPECT_TRUE(checked);
  EXPECT_EQ(Rows(), QStringList({"a@example.org|3", "b@example.org|4", "new@example.org|0"}));
}

TEST_F(RecipientTest, DoubleClickEditsTheRowUnderThePointerOnly) {
  bool opened = false;
  WithEntryDialog([&](MailEntryDialog* entry) {
    opened = true;
    EXPECT_EQ(entry->windowTitle(), "Update Mail");
    EXPECT_EQ(entry->addressEdit()->text(), "b@example.org");
    EXPECT_EQ(entry->groupEdit()->text(), "4");
    entry->addressEdit()->setText("c@example.org");
    entry->groupEdit()->setText("12");
    entry->applyButton()->click();
  });
  DoubleClickAt(RowPoint(1));
  EXPECT_TRUE(opened);
  EXPECT_EQ(Rows(), QStringList({"a@example.org|3", "c@example.org|12"}));

  // Below the last row: nothing opens.
  opened = false;
  WithEntryDialog([&](MailEntryDialog*) { opened = true; }, 200);
  // Two pixels above the bottom of the viewport, which is below both rows. The watch lasts 200 ms
  // and the wait after it 300 ms, so it cannot still be active when the test ends and its locals
  // go away.
  DoubleClickAt(QPoint(RowPoint(1).x(), list->viewport()->height() - 2));
  QTest::qWait(300);  // the watch for a dialog has ended by now
  EXPECT_FALSE(opened);
  EXPECT_EQ(list->rowCount(), 2);
}

// A row without an address is edited as a new one, and Apply fills that row.
TEST_F(RecipientTest, RowWithoutAnAddressOpensAsAddMail) {
  // The list is filled when a dialog is built, so the change needs a new dialog, and list must
  // then point into that one. The stored group 5 is not offered: the entry starts at 0 as for a
  // new recipient, and 0 replaces it.
  currentSettings->mailAddresses[0] = "";
  currentSettings->mailGroupIds[0] = 5;
  dialog = OpenShown();
  dialog->tabs()->setCurrentIndex(SetupDialog::kMail);
  list = dialog->mailPage()->recipients();
  QApplication::processEvents();
  WithEntryDialog([&](MailEntryDialog* entry) {
    EXPECT_EQ(entry->windowTitle(), "Add Mail");
    EXPECT_EQ(entry->groupEdit()->text(), "0");
    entry->addressEdit()->setText("filled@example.org");
    entry->applyButton()->click();
  });
  DoubleClickAt(RowPoint(0));
  EXPECT_EQ(Rows(), QStringList({"filled@example.org|0", "b@example.org|4"}));
}

TEST_F(RecipientTest, DeleteRemovesTheSelectedRowOnly) {
  auto* del = Control<QPushButton>(dialog.get(), "deleteRecipient");
  // With no row selected the button must do nothing, rather than fall back to the first or the
  // current row.
  list->clearSelection();
  del->click();
  EXPECT_EQ(list->rowCount(), 2);
  list->selectRow(0);
  del->click();
  EXPECT_EQ(Rows(), QStringList({"b@example.org|4"}));
  dialog->okButton()->click();
  EXPECT_EQ(currentSettings->mailAddressCount, 1u);
  EXPECT_EQ(currentSettings->mailAddresses[0], "b@example.org");
  EXPECT_EQ(currentSettings->mailGroupIds[0], 4);
}

TEST_F(RecipientTest, TheListTakesA257thRowButOnly256AreStored) {
  // Adds rows 2 to 255 to the two already there, 256 in all, each with its index as the group. The
  // entry dialog then adds row 256, the 257th.
  for (int i = 2; i < 256; ++i) list->AppendRow(QString("r%1@example.org").arg(i), i);
  WithEntryDialog([](MailEntryDialog* entry) {
    entry->addressEdit()->setText("last@example.org");
    entry->groupEdit()->setText("7");
    entry->applyButton()->click();
  });
  Control<QPushButton>(dialog.get(), "addRecipient")->click();
  ASSERT_EQ(list->rowCount(), 257);
  EXPECT_EQ(list->item(256, 0)->text(), "last@example.org");
  const std::vector<std::string> mailed = list->StoredAddresses();
  ASSERT_EQ(mailed.size(), 256u);
  EXPECT_EQ(mailed[255], "r255@example.org");
  dialog->okButton()->click();
  EXPECT_EQ(currentSettings->mailAddressCount, 256u);
  EXPECT_EQ(currentSettings->mailAddresses[0], "a@example.org");
  EXPECT_EQ(currentSettings->mailAddresses[255], "r255@example.org");
  EXPECT_EQ(currentSettings->mailGroupIds[255], 255);
}

// ---- what the user sees ----

TEST_F(SetupTest, EveryPageFitsItsControls) {
  auto dialog = OpenShown();
  // In the order of the tabs, because the page index also picks the name of the picture.
  const char* names[] = {"setup-general",   "setup-exec",    "setup-mail",
                         "setup-mail-down", "setup-mail-up", "setup-alerting"};
  for (int i = 0; i < SetupDialog::kPageCount; ++i) {
    dialog->tabs()->setCurrentIndex(i);
    // Lets the layout of the new page settle, so that the sizes below are those the user would
    // see.
    QApplication::processEvents();
    QWidget* page = dialog->tabs()->widget(i);
    EXPECT_GE(page->width(), page->minimumSizeHint().width()) << names[i];
    EXPECT_GE(page->height(), page->minimumSizeHint().height()) << names[i];
    EXPECT_FALSE(SaveShot(dialog.get(), names[i]).isEmpty()) << names[i];
  }
  dialog->tabs()->setCurrentIndex(SetupDialog::kMail);
  // Both switches are on in the test record, so one click turns each of them off and the picture
  // shows their fields disabled.
  Control<QCheckBox>(dialog.get(), "useLogin")->click();
  Control<QCheckBox>(dialog.get(), "repeatDownMail")->click();
  Control<QComboBox>(dialog.get(), "smtpSecurity")->setCurrentIndex(kSmtpSecurityNone);
  EXPECT_FALSE(SaveShot(dialog.get(), "setup-mail-switched-off").isEmpty());
  bool shot = false;
  // Set before the double click, which returns only after the entry dialog has closed. The picture
  // is therefore taken and the dialog rejected from inside its modal loop, and shot tells
  // afterwards whether that happened.
  WhenModalShows([&](QWidget* w) {
    shot = !SaveShot(w, "setup-update-mail").isEmpty();
    static_cast<QDialog*>(w)->reject();
  });
  auto* list = dialog->mailPage()->recipients();
  QApplication::processEvents();
  DoubleClick(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
  EXPECT_TRUE(shot);
}

}  // namespace
}  // namespace hw::test
