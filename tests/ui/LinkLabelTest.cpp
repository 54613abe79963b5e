// The link label, the About box and the help file, with a stub xdg-open on PATH in
// place of the desktop's: a shell script that notes its arguments and exits with the
// code the case asks for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "engine/Version.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DesktopOpen.h"
#include "ui/HelpFile.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/widgets/LinkLabel.h"

namespace hw {
namespace {

using test::SaveShot;
using test::WaitUntil;

// A folder with a stub xdg-open, put first on PATH for as long as it lives.
class StubXdgOpen {
 public:
  // exitCode < 0: no xdg-open at all, PATH holds only the empty folder.
  explicit StubXdgOpen(int exitCode) : oldPath_(qgetenv("PATH")) {
    if (exitCode >= 0) {
      QFile script(dir_.filePath("xdg-open"));
      EXPECT_TRUE(script.open(QIODevice::WriteOnly));
      script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit %2\n")
                       .arg(argsFile(), QString::number(exitCode))
                       .toUtf8());
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      qputenv("PATH", dir_.path().toLocal8Bit() + ":" + oldPath_);
    } else {
      qputenv("PATH", dir_.path().toLocal8Bit());
    }
  }
  ~StubXdgOpen() { qputenv("PATH", oldPath_); }

  QString argsFile() const { return dir_.filePath("args"); }
  // What xdg-open was given, one argument a line ("" when it did not run).
  QString args() const {
    QFile f(argsFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  QTemporaryDir dir_;
  QByteArray oldPath_;
};

// While it lives, notes and closes every message box that shows.
class BoxWatcher {
 public:
  BoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts << box->text();
      box->close();
    });
    timer_.start();
  }
  QStringList texts;

 private:
  QTimer timer_;
};

void Hover(QWidget* w, bool enter) {
  if (enter) {
    QEnterEvent e(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
  } else {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
}

TEST(LinkLabel, ColoursUnderlineCursorAndTooltip) {
  LinkLabel link("Hostwarden", "https://hostwarden.example.org/");
  const QColor linkColour = link.palette().color(QPalette::Link);
  EXPECT_EQ(link.toolTip(), "https://hostwarden.example.org/");
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link.currentColour(), linkColour);
  Hover(&link, true);
  EXPECT_EQ(link.currentColour(), QColor(255, 0, 0));
  Hover(&link, false);
  EXPECT_EQ(link.currentColour(), linkColour);

  struct Case {
    int mode;
    bool underlinedAway, underlinedOver;
  } cases[] = {{-1, false, true}, {1, true, true}, {0, false, false}};
  for (const Case& c : cases) {
    link.SetUnderlineMode(c.mode);
    EXPECT_EQ(link.underlined(), c.underlinedAway) << c.mode;
    Hover(&link, true);
    EXPECT_EQ(link.underlined(), c.underlinedOver) << c.mode;
    Hover(&link, false);
  }

  // An empty text shows the address; the label is as large as its text.
  LinkLabel bare({}, "mailto:support@hostwarden.example.org");
  EXPECT_EQ(bare.text(), "mailto:support@hostwarden.example.org");
  EXPECT_EQ(bare.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(LinkLabel, OpensThroughXdgOpenAndReportsItsFailure) {
  struct Case {
    int exitCode;  // of the stub; -1: no xdg-open on PATH
    bool visited;
    const char* reason;  // nullptr: no box
  } cases[] = {
      {0, true, nullptr},
      {3, false,
       "No program was found to open it. Install a web browser or mail program, or choose a default one in the "
       "desktop's settings."},
      {2, false, "The file does not exist."},
      {-1, false,
       "The program xdg-open could not be run. It comes with the xdg-utils package; please make sure it is "
       "installed and on the search path."},
  };
  for (const Case& c : cases) {
    StubXdgOpen stub(c.exitCode);
    LinkLabel link("Program page", "https://hostwarden.example.org/hostwarden/");
    link.show();
    int finished = -2;
    QObject::connect(&link, &LinkLabel::openFinished, [&finished](int code) { finished = code; });
    BoxWatcher boxes;
    QTest::mouseClick(&link, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return finished != -2; }, 20000)) << c.exitCode;
    EXPECT_EQ(finished, c.exitCode);
    EXPECT_EQ(link.visited(), c.visited) << c.exitCode;
    if (c.exitCode >= 0) {
      EXPECT_EQ(stub.args(), "https://hostwarden.example.org/hostwarden/\n");
    }
    Hover(&link, false);  // the click came with the mouse over it
    if (c.reason == nullptr) {
      EXPECT_TRUE(boxes.texts.isEmpty());
      EXPECT_EQ(link.currentColour(), link.palette().color(QPalette::LinkVisited));
    } else {
      EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Unable to open hyperlink:\n\n") + c.reason}) << c.exitCode;
      EXPECT_EQ(link.currentColour(), link.palette().color(QPalette::Link));
    }
    QApplication::processEvents();
  }
}

TEST(DesktopOpen, ReportsOnlyWhileItsContextLives) {
  StubXdgOpen stub(0);
  bool called = false;
  {
    QObject context;
    OpenWithDesktop("/tmp/none.html", &context, [&called](int, QString) { called = true; });
  }
  // xdg-open still runs to its end; the report is dropped with its context.
  ASSERT_TRUE(WaitUntil([&] { return !stub.args().isEmpty(); }, 20000));
  QTest::qWait(100);
  EXPECT_FALSE(called);
  EXPECT_EQ(stub.args(), "/tmp/none.html\n");
  struct Case {
    int code;
    const char* reason;
  } reasons[] = {{0, ""},
                 {1, "xdg-open did not accept the address (error in command line syntax)."},
                 {4, "The program chosen to open it failed."},
                 {9, "xdg-open ended with exit code 9."}};
  for (const Case& c : reasons) EXPECT_EQ(DesktopOpenReason(c.code), QString(c.reason)) << c.code;
}

TEST(AboutDialog, LinksPictureAndANewBoxStartsUnvisited) {
  StubXdgOpen stub(0);
  {
    AboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About  Hostwarden");
    const auto& links = about.links();
    EXPECT_EQ(links[0]->linkTarget(), "https://hostwarden.example.org/");
    EXPECT_EQ(links[1]->text(), QString(kProgramTitle));
    EXPECT_EQ(links[1]->linkTarget(), "https://hostwarden.example.org/hostwarden/");
    EXPECT_EQ(links[2]->text(), "support@hostwarden.example.org");
    EXPECT_EQ(links[2]->linkTarget(), "mailto:support@hostwarden.example.org");
    for (LinkLabel* l : links) {
      EXPECT_TRUE(l->underlined());
      Hover(l, true);
      EXPECT_TRUE(l->underlined());  // always underlined, hovered or not
      Hover(l, false);
    }
    EXPECT_TRUE(about.okButton()->isDefault());
    about.show();
    EXPECT_FALSE(SaveShot(&about, "about").isEmpty());
    bool done = false;
    QObject::connect(links[2], &LinkLabel::openFinished, [&done](int) { done = true; });
    QTest::mouseClick(links[2], Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return done; }, 20000));
    EXPECT_TRUE(links[2]->visited());
    EXPECT_EQ(stub.args(), "mailto:support@hostwarden.example.org\n");
  }
  AboutDialog again;
  for (LinkLabel* l : again.links()) EXPECT_FALSE(l->visited());
}

TEST(HelpFile, BesideTheProgramThenShareThenTheDataFolders) {
  // XDG_DATA_HOME is this test's own folder (UiTestMain); the system's data folders
  // are left out, since an installed Hostwarden has its manual there.
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  ASSERT_FALSE(data.isEmpty());
  qputenv("XDG_DATA_DIRS", (data + "/none").toLocal8Bit());
  const QDir programDir(QCoreApplication::applicationDirPath());
  const QStringList places = HelpFileCandidates();
  ASSERT_GE(places.size(), 2);
  EXPECT_EQ(places[0], programDir.filePath("Hostwarden.html"));
  EXPECT_EQ(places[1], QDir::cleanPath(programDir.filePath("../share/hostwarden/Hostwarden.html")));
  // Neither exists beside the test program: without a copy in the data folders the
  // path is the one beside the program.
  EXPECT_EQ(HelpFilePath(), places[0]);

  ASSERT_TRUE(QDir().mkpath(data + "/hostwarden"));
  QFile manual(data + "/hostwarden/Hostwarden.html");
  ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
  manual.write("<html></html>");
  manual.close();
  EXPECT_EQ(HelpFilePath(), manual.fileName());
}

}  // namespace
}  // namespace hw
