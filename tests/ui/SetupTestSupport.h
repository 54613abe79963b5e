#pragma once
// What the Setup dialog tests share: a settings record whose every field differs from
// its default, a field-by-field comparison of two records, reading and writing a
// control by its name, a catcher for message boxes, and the objects the dialog needs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "core/Settings.h"
#include "engine/Engine.h"
#include "qt/QtMessageTarget.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtUserMessages.h"
#include "ui/dialogs/SetupDialog.h"
#include "ui/dialogs/TestMailRelay.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace hw::test {

// Every field away from its default (canonical 0/1 for the switches), plus bits of
// startupOptions and logOptions that no page shows.
inline Settings UnusualSettings(const QString& dir) {
  Settings s;
  s.popupMessageBox = 1;
  s.sendMail = 0;
  s.runProgram = 1;
  s.playSound = 0;
  s.programPath = "/usr/local/bin/alert ops";
  s.soundUntilStopped = 0;
  s.soundDuration = 42;
  s.continuousLostOn = 0;
  s.continuousLostCount = 7;
  s.lostRateOn = 0;
  s.lostRatePercent = 55;
  s.logFileName = QDir(dir).filePath(QStringLiteral("old.log")).toStdString();
  s.logSummary = 1;
  s.logStateChanged = 0;
  s.logNotify = 0;
  s.programParameters = "HOST=<HOST>\r\nsecond line";
  s.smtpServer = "mail.example.org";
  s.smtpPort = 2525;
  s.senderAddress = "hw@example.org";
  s.useLogin = 1;
  s.userName = "ops";
  s.password = "pass word";
  s.legacyMailCount = 3;
  s.reservedFlag = 0;
  s.testMailSubject = "ping";
  s.downMailSubject = "D <HOST>";
  s.downMailBody = "d1\r\nd2";
  s.upMailSubject = "U <NAME>";
  s.upMailBody = "u1\r\n\r\nu3";
  s.repeatDownMail = 1;
  s.repeatMailInterval = 9;
  s.mailDigest = 1;
  s.digestWaitSeconds = 25;
  s.digestIntervalSeconds = 120;
  s.desktopNotifications = 0;
  s.startupOptions = kStartupRunAtLogon | kStartupAutoService | 0x100;
  s.highPriorityMail = 0;
  s.logOptions = 0x6;
  s.reservedValues = {1, 2, 3, 4, 5, 6};
  s.senderName = "Ops Team";
  s.reservedTexts = {"r0", "r1", "r2", "r3", "r4", "r5", "r6"};
  s.mailAddressCount = 2;
  s.mailAddresses[0] = "a@example.org";
  s.mailAddresses[1] = "b@example.org";
  s.mailAddresses[2] = "beyond the count@example.org";
  s.mailGroupIds[0] = 3;
  s.mailGroupIds[1] = 4;
  s.mailGroupIds[2] = 99;
  s.smtpSecurity = kSmtpSecurityTls;
  s.smtpCaFile = "/etc/hostwarden/ca.pem";
  s.rttLimitMs = 250;
  s.flapDetection = 1;
  s.flapHighPercent = 60;
  s.flapLowPercent = 20;
  return s;
}

// What any OK does to the record beyond the page values: only the two known start-up
// bits survive.
inline void ExpectOkNormalised(Settings& s) { s.startupOptions &= kStartupRunAtLogon | kStartupAutoService; }

inline void ExpectSameSettings(const Settings& actual, const Settings& expected) {
#define HW_SAME(field) EXPECT_EQ(actual.field, expected.field) << #field
  HW_SAME(popupMessageBox);
  HW_SAME(sendMail);
  HW_SAME(runProgram);
  HW_SAME(playSound);
  HW_SAME(programPath);
  HW_SAME(soundUntilStopped);
  HW_SAME(soundDuration);
  HW_SAME(continuousLostOn);
  HW_SAME(continuousLostCount);
  HW_SAME(lostRateOn);
  HW_SAME(lostRatePercent);
  HW_SAME(logFileName);
  HW_SAME(logSummary);
  HW_SAME(logStateChanged);
  HW_SAME(logNotify);
  HW_SAME(programParameters);
  HW_SAME(smtpServer);
  HW_SAME(smtpPort);
  HW_SAME(senderAddress);
  HW_SAME(useLogin);
  HW_SAME(userName);
  HW_SAME(password);
  HW_SAME(legacyMailCount);
  HW_SAME(reservedFlag);
  HW_SAME(testMailSubject);
  HW_SAME(downMailSubject);
  HW_SAME(downMailBody);
  HW_SAME(upMailSubject);
  HW_SAME(upMailBody);
  HW_SAME(repeatDownMail);
  HW_SAME(repeatMailInterval);
  HW_SAME(startupOptions);
  HW_SAME(highPriorityMail);
  HW_SAME(logOptions);
  HW_SAME(reservedValues);
  HW_SAME(senderName);
  HW_SAME(reservedTexts);
  HW_SAME(mailAddressCount);
  HW_SAME(smtpSecurity);
  HW_SAME(smtpCaFile);
  HW_SAME(mailDigest);
  HW_SAME(digestWaitSeconds);
  HW_SAME(digestIntervalSeconds);
  HW_SAME(desktopNotifications);
  HW_SAME(rttLimitMs);
  HW_SAME(flapDetection);
  HW_SAME(flapHighPercent);
  HW_SAME(flapLowPercent);
  for (size_t i = 0; i < kMaxMailAddresses; ++i) {
    EXPECT_EQ(actual.mailAddresses[i], expected.mailAddresses[i]) << "mailAddresses[" << i << "]";
    EXPECT_EQ(actual.mailGroupIds[i], expected.mailGroupIds[i]) << "mailGroupIds[" << i << "]";
  }
#undef HW_SAME
}

// A control's state as text: "1"/"0" for check boxes and radio buttons, the entry
// shown for a list, else its text.
inline QString ReadControl(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? "1" : "0";
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText();
  ADD_FAILURE() << "no control kind for " << w->objectName().toStdString();
  return {};
}

inline void WriteControl(QWidget* w, const QString& value) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // As a click does: the check box's own handlers (the enabling rules) run.
    if (b->isChecked() != (value == "1")) b->click();
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    const int index = c->findText(value);
    EXPECT_GE(index, 0) << value.toStdString();
    c->setCurrentIndex(index);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(value);
  } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
    t->setPlainText(value);
  } else {
    ADD_FAILURE() << "no control kind for " << w->objectName().toStdString();
  }
}

// The events of a double click, as the window system delivers them, straight to the
// widget (QTest's double click depends on the clicks made before it).
inline void DoubleClick(QWidget* w, QPoint p) {
  const QPointF local(p);
  const QPointF global(w->mapToGlobal(p));
  const std::pair<QEvent::Type, Qt::MouseButtons> steps[] = {{QEvent::MouseButtonPress, Qt::LeftButton},
                                                             {QEvent::MouseButtonRelease, Qt::NoButton},
                                                             {QEvent::MouseButtonDblClick, Qt::LeftButton},
                                                             {QEvent::MouseButtonRelease, Qt::NoButton}};
  for (const auto& [type, buttons] : steps) {
    QMouseEvent e(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

// Answers every message box that shows (modal or not) with OK and keeps its text and
// its owner window, for as long as it lives.
class BoxCatcher {
 public:
  struct Box {
    QString text;
    QPointer<QWidget> owner;  // the window the box was shown over
    QPointer<QMessageBox> box;
  };

  BoxCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible() || box->property("caught").toBool()) continue;
        box->setProperty("caught", true);
        QWidget* owner = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
        boxes.push_back({box->text(), owner, box});
        if (onBox) onBox();
        if (answer) QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
      }
    });
    timer_.start(5);
  }

  std::vector<Box> boxes;
  bool answer = true;           // false: leave the boxes open
  std::function<void()> onBox;  // runs while the box just caught is on the screen

 private:
  QTimer timer_;
};

// The dialog's companions: an engine (not started unless a test starts it) on private
// folders, its window target, the messages object and the test mail relay. As in the
// program, the engine closes (its mail worker ends) before the relay goes; the host
// table goes last.
struct SetupScope {
  SetupScope() : engine(Options(dir), window, EngineScreen{nullptr, nullptr, &messages}), relay(engine) {
    window.SetHandler(&engine);
  }
  ~SetupScope() { engine.Close(); }

  bool StartEngine() { return engine.Start() == Engine::kStarted; }

  std::unique_ptr<SetupDialog> Open(QWidget* parent = nullptr) {
    return std::make_unique<SetupDialog>(engine, messages, relay, parent);
  }

  static EngineOptions Options(const QTemporaryDir& dir) {
    EngineOptions o;
    o.storePath = QDir(dir.path()).filePath("registry.db").toStdString();
    o.lockDir = dir.path().toStdString();
    o.autostartDir = QDir(dir.path()).filePath("autostart").toStdString();
    o.silentSound = true;
    return o;
  }

  HostTableScope table;
  QTemporaryDir dir;
  QtMessageTarget window;
  QtUserMessages messages;
  Engine engine;
  TestMailRelay relay;
};

}  // namespace hw::test
