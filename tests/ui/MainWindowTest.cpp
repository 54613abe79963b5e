/*
 * Drives the desktop program through its main window: menu, toolbar, tray and keyboard commands
 * are fired as a user would fire them, and the results are read back from the widgets, the models,
 * the engine, the settings and the files written. Each fixture test calls Start() before it uses
 * window(), action(), tray_ or program_, and then adds hosts or events where it needs them. A
 * command that runs a modal dialog returns only when the dialog is gone, so its WhenModalShows
 * handler is set before the trigger. Effects that come through the event loop or from another
 * process are polled with WaitUntil. The two plain tests at the end call free functions and need
 * no running program.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTextStream>
#include <QToolBar>
#include <QToolButton>

#include "core/Settings.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/Commands.h"
#include "ui/HelpFile.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/HostDialog.h"
#include "ui/dialogs/RangeDialog.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/HostListView.h"
#include "ui/widgets/TextEditor.h"

namespace hw {
namespace {

using test::DesktopFixture;
using test::MessageBoxText;
using test::SaveShot;
using test::WaitUntil;
using test::WhenModalShows;

// The items of a menu as texts, "" for a separator.
QStringList MenuTexts(const QMenu* menu) {
  // The texts keep their ampersands and the key after the tab, so comparing them also covers the
  // mnemonics and the accelerator shown.
  QStringList texts;
  for (const QAction* a : menu->actions()) texts << (a->isSeparator() ? QString() : a->text());
  return texts;
}

// Looks up an item by command id among the menu's direct actions; submenus are not searched. It
// gives nullptr for an absent id, and the callers here dereference the result at once, so they ask
// only for ids the menu must hold.
QAction* MenuItem(const QMenu* menu, int id) {
  for (QAction* a : menu->actions()) {
    if (CommandIdOf(a) == id) return a;
  }
  return nullptr;
}

// Appends count rows that alternate between down and up, starting with down. Row i is numbered i +
// 1, so i = 0 gives name1 at 127.0.0.1. The seconds are a "1" followed by i, which stays two
// digits only while count is 10 or less.
void AddEvents(EventListModel& events, int count) {
  for (int i = 0; i < count; ++i) {
    EventRow row;
    row.image = i % 2 == 0 ? 1 : 0;  // red for a host down, green for one up
    row.eventText = i % 2 == 0 ? "point is down" : "point is up";
    row.description = "name" + std::to_string(i + 1);
    row.address = "127.0.0." + std::to_string(i + 1) + "    ";
    row.time = "Thursday, December 17, 2026  10:40:1" + std::to_string(i);
    events.AppendEvent(row);
  }
}

class MainWindowTest : public DesktopFixture {};

// Goes over the fixed layout in one run. The order matters in the second half: the bars are hidden
// and shown again before the hover and pane checks, which need both of them visible.
TEST_F(MainWindowTest, WindowMenusToolbarAndStatusBarAreLaidOutAsTheProgramDescribesThem) {
  Start();
  AddHosts(4);
  AddEvents(program_->events(), 3);
  EXPECT_EQ(window()->windowTitle(), QStringLiteral("Hostwarden"));
  EXPECT_FALSE(window()->windowIcon().isNull());
  EXPECT_TRUE(window()->isMaximized());
  // The title, then the hosts' counts (DesktopComfortTest).
  EXPECT_EQ(tray_->toolTip().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Hostwarden V3.03"));
  // The tray uses the window's own menu object, so what other tests read from trayMenu() is what
  // the tray offers.
  EXPECT_EQ(tray_->menu(), window()->trayMenu());

  // Each pair is a menu's title and its items, with "" where MenuTexts reports a separator. The
  // comparison is exact, down to the space before the tab in "&Clear Event List ".
  const std::vector<std::pair<QString, QStringList>> menuBar = {
      {"&File",
       {"&New Template\tCtrl+N", "I&mport && Append From file...\tCtrl+M", "&Import From file...\tCtrl+I",
        "&Export to file...\tCtrl+E", "", "Close", "E&xit\tCtrl+X"}},
      {"&View", {"&Toolbar", "&Status Bar"}},
      {"&Option",
       {"&Setting...\tCtrl+S", "", "&Add IP\tCtrl+A", "Add IP &Range\tCtrl+R", "&Delete\tDel", "", "Move Do&wn\tCtrl+W",
        "Move &Up\tCtrl+U", "", "Propert&y\tCtrl+Y", "Round-trip &History...\tCtrl+H",
        // Undo follows the described items.
        "", "U&ndo\tCtrl+Z"}},
      {"&Service",
       {"S&tart Service\tCtrl+T", "Sto&p Service\tCtrl+P", "", "St&op Sound\tCtrl+O", "View &Log File\tCtrl+L",
        "&Clear Event List \tCtrl+C"}},
      {"&Help", {"&Help\tF1", "&About Hostwarden..."}},
  };
  // The sizes are asserted equal first because the loop below indexes the real menus by position
  // in the expected table.
  QList<QAction*> menus = window()->menuBar()->actions();
  ASSERT_EQ(menus.size(), static_cast<qsizetype>(menuBar.size()));
  for (size_t i = 0; i < menuBar.size(); ++i) {
    EXPECT_EQ(menus[static_cast<qsizetype>(i)]->text(), menuBar[i].first);
    EXPECT_EQ(MenuTexts(menus[static_cast<qsizetype>(i)]->menu()), menuBar[i].second) << menuBar[i].first.toStdString();
  }
  EXPECT_EQ(MenuTexts(window()->hostListMenu()),
            (QStringList{"&Add IP\tCtrl+A", "Add IP &Range\tCtrl+R", "&Delete\tDel", "Propert&y\tCtrl+Y",
                         "Round-trip &History...\tCtrl+H", "", "&Setting...\tCtrl+S", "", "S&uspend the selected items",
                         "R&esume the selected items",
                         // Select all and copy follow the described items.
                         "", "Select &All\tCtrl+Shift+A", "Cop&y\tCtrl+Shift+C"}));
  // Start, Stop and Exit have no key after a tab here, unlike in the menu bar. A QAction has a
  // single text, so these are actions of their own that carry the same command ids.
  EXPECT_EQ(MenuTexts(window()->trayMenu()),
            (QStringList{"Open(&O)", "Brindle  Home Page(&T)", "About  Hostwarden(&A)...", "", "S&tart Service",
                         "Sto&p Service", "", "E&xit"}));

  // The 15 buttons, without separators, each with its picture and tooltip.
  const std::vector<std::pair<int, QString>> buttons = {
      {kCmdImport, "Import"},
      {kCmdExport, "Export"},
      {kCmdAddIp, "Add IP"},
      {kCmdAddIpRange, "Add IP Range"},
      {kCmdDelete, "Delete the selected items"},
      {kCmdMoveDown, "Move Down"},
      {kCmdMoveUp, "Move Up"},
      {kCmdSetup, "Setup"},
      {kCmdStartService, "Start Service"},
      {kCmdStopService, "Stop Service"},
      {kCmdStopSound, "Stop Sound"},
      {kCmdViewLog, "View log file"},
      {kCmdHelp, "Help"},
      {kCmdAbout, "About"},
      {kCmdHistory, "Round-trip History"},
  };
  // actions() would list separators too, so equal sizes together with matching ids show that there
  // are none. The ids are compared by position, which fixes the order of the buttons as well.
  QList<QAction*> onToolbar = window()->toolbar()->actions();
  ASSERT_EQ(onToolbar.size(), static_cast<qsizetype>(buttons.size()));
  for (size_t i = 0; i < buttons.size(); ++i) {
    QAction* a = onToolbar[static_cast<qsizetype>(i)];
    EXPECT_EQ(CommandIdOf(a), buttons[i].first) << i;
    EXPECT_EQ(a->toolTip(), buttons[i].second);
    EXPECT_FALSE(a->icon().isNull());
    // The disabled picture has to differ from the normal one, or a command that is off would look
    // available.
    EXPECT_TRUE(a->icon().pixmap(32, 32, QIcon::Disabled).toImage() != a->icon().pixmap(32, 32).toImage());
  }

  // The accelerators, as window shortcuts.
  const std::vector<std::pair<int, const char*>> keys = {
      {kCmdAddIp, "Ctrl+A"},       {kCmdClearEvents, "Ctrl+C"}, {kCmdExport, "Ctrl+E"},
      {kCmdImport, "Ctrl+I"},      {kCmdViewLog, "Ctrl+L"},     {kCmdAppend, "Ctrl+M"},
      {kCmdNewTemplate, "Ctrl+N"}, {kCmdStopSound, "Ctrl+O"},   {kCmdStopService, "Ctrl+P"},
      {kCmdAddIpRange, "Ctrl+R"},  {kCmdSetup, "Ctrl+S"},       {kCmdStartService, "Ctrl+T"},
      {kCmdMoveUp, "Ctrl+U"},      {kCmdMoveDown, "Ctrl+W"},    {kCmdExit, "Ctrl+X"},
      {kCmdProperty, "Ctrl+Y"},    {kCmdDelete, "Del"},         {kCmdHelp, "F1"},
      {kCmdHistory, "Ctrl+H"},
  };
  // The window-wide context is what lets a key act while either list has the focus;
  // AcceleratorsActWhicheverPaneHasTheFocus depends on it.
  for (auto& [id, key] : keys) {
    EXPECT_EQ(action(id)->shortcut(), QKeySequence(QString::fromLatin1(key))) << key;
    EXPECT_EQ(action(id)->shortcutContext(), Qt::WindowShortcut) << key;
  }

  // The View toggles carry check marks and hide the bars.
  QAction* toolbarToggle = action(kCmdToolbar);
  QAction* statusToggle = action(kCmdStatusBar);
  ASSERT_TRUE(toolbarToggle->isCheckable() && statusToggle->isCheckable());
  EXPECT_TRUE(toolbarToggle->isChecked() && statusToggle->isChecked());
  EXPECT_EQ(statusToggle->statusTip(), QStringLiteral("Show or hide the status bar"));
  // The first trigger of each toggle hides its bar and clears its check mark; the second pair
  // further down brings both back for the checks that follow.
  statusToggle->trigger();
  toolbarToggle->trigger();
  EXPECT_FALSE(window()->statusBar()->isVisible());
  EXPECT_FALSE(window()->toolbar()->isVisible());
  EXPECT_FALSE(toolbarToggle->isChecked() || statusToggle->isChecked());
  statusToggle->trigger();
  toolbarToggle->trigger();
  EXPECT_TRUE(window()->statusBar()->isVisible() && window()->toolbar()->isVisible());

  // Hovering a button: its prompt in the status bar, "Ready" again afterwards.
  auto* importButton = qobject_cast<QToolButton*>(window()->toolbar()->widgetForAction(action(kCmdImport)));
  ASSERT_NE(importButton, nullptr);
  // The prompt is a temporary status bar message set off by the mouse event, so it is polled for
  // rather than read at once.
  QTest::mouseMove(importButton);
  EXPECT_TRUE(WaitUntil([this] {
    return window()->statusBar()->currentMessage() == QStringLiteral("Import the setup information from file...");
  }));
  // Moving onto the host list takes the mouse off the button. The message is then empty even
  // though "Ready" is showing, because that word is a separate label and not a message.
  QTest::mouseMove(window()->hostView()->viewport());
  EXPECT_TRUE(WaitUntil([this] { return window()->statusBar()->currentMessage().isEmpty(); }));
  // findChild without a name returns the first QLabel it finds under the status bar, so another
  // label placed ahead of "Ready" would be picked up instead.
  auto* ready = window()->statusBar()->findChild<QLabel*>();
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text(), QStringLiteral("Ready"));
  EXPECT_TRUE(ready->isVisible());

  // Host list above the event list, four fifths and one fifth.
  EXPECT_EQ(InitialPaneHeights(504), (QList<int>{404, 100}));
  QSplitter* splitter = window()->splitter();
  EXPECT_EQ(splitter->orientation(), Qt::Vertical);
  // The host list below its find field.
  EXPECT_EQ(splitter->widget(0), window()->hostView()->parentWidget());
  EXPECT_EQ(splitter->widget(1), window()->eventView());
  // The sizes are zero until the splitter has been laid out. value(1) gives 0 for a list that is
  // too short, so the poll cannot index past its end.
  ASSERT_TRUE(WaitUntil([splitter] { return splitter->sizes().value(1) > 0; }));
  QList<int> sizes = splitter->sizes();
  // The tolerance leaves room for rounding and for the divider: the 404 and 100 expected above for
  // a height of 504 give 404 / 504, about 0.802.
  EXPECT_NEAR(static_cast<double>(sizes[0]) / (sizes[0] + sizes[1]), 0.8, 0.02);

  window()->hostView()->selectRow(1);
  QApplication::processEvents();
  EXPECT_FALSE(SaveShot(window(), QStringLiteral("main-window")).isEmpty());
}

TEST_F(MainWindowTest, RoundTripHistoryOpensAWindowForEachSelectedHost) {
  Start();
  AddHosts(3);
  // Gathers the titles of the visible history windows. They are sorted because topLevelWidgets()
  // promises no order.
  auto titles = [] {
    QStringList open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("historyWindow") && w->isVisible()) open << w->windowTitle();
    open.sort();
    return open;
  };
  action(kCmdHistory)->trigger();
  EXPECT_TRUE(titles().isEmpty()) << "nothing selected";
  window()->hostView()->selectRow(0);
  // Shift+Down extends the selection from row 0 to row 1, so two of the three hosts are selected
  // and name3 must get no window.
  QTest::keyClick(window()->hostView(), Qt::Key_Down, Qt::ShiftModifier);
  // This time the command comes through its shortcut, where the attempt without a selection
  // triggered the action directly.
  QTest::keyClick(window(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(titles(), (QStringList{"History of name1 — Hostwarden", "History of name2 — Hostwarden"}));
}

TEST_F(MainWindowTest, ServiceCommandsAreEnabledByTheServiceStateOnMenuToolbarAndTrayMenu) {
  Start();
  AddHosts(1);
  QMenu* tray = window()->trayMenu();
  // Start, stop, start: both changes of state are seen, and the loop ends while probing so that
  // the tray's Stop Service below has something to stop.
  for (bool probing : {true, false, true}) {
    action(probing ? kCmdStartService : kCmdStopService)->trigger();
    ASSERT_EQ(program_->engine().Probing(), probing);
    // Emitted by hand because the menu is never popped up here; its items are read only after this
    // signal.
    emit tray->aboutToShow();
    // Import, append and new template follow the same rule as Start Service: they are off for as
    // long as the engine probes.
    for (int id : {kCmdStartService, kCmdImport, kCmdAppend, kCmdNewTemplate}) {
      EXPECT_EQ(action(id)->isEnabled(), !probing) << id << " probing " << probing;
    }
    EXPECT_EQ(action(kCmdStopService)->isEnabled(), probing);
    // A toolbar button is a widget apart from its action, so its own state is compared with the
    // action's.
    for (int id : {kCmdStartService, kCmdStopService, kCmdImport}) {
      QWidget* button = window()->toolbar()->widgetForAction(action(id));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->isEnabled(), action(id)->isEnabled()) << id;
    }
    EXPECT_EQ(MenuItem(tray, kCmdStartService)->isEnabled(), !probing);
    EXPECT_EQ(MenuItem(tray, kCmdStopService)->isEnabled(), probing);
    // The enabled one of the two is the bold default item.
    EXPECT_EQ(CommandIdOf(tray->defaultAction()), probing ? kCmdStopService : kCmdStartService);
    // These four stay enabled whether or not the engine is probing.
    for (int id : {kCmdOpen, kCmdHomePage, kCmdAbout, kCmdExit}) EXPECT_TRUE(MenuItem(tray, id)->isEnabled());
  }
  // The tray's Stop Service gives the window's command.
  MenuItem(tray, kCmdStopService)->trigger();
  EXPECT_FALSE(program_->engine().Probing());
  EXPECT_TRUE(action(kCmdStartService)->isEnabled());
}

TEST_F(MainWindowTest, AcceleratorsActWhicheverPaneHasTheFocus) {
  Start();
  AddHosts(4);
  AddEvents(program_->events(), 2);
  // Ctrl+C with the focus in the host list clears the event list; it copies nothing.
  window()->hostView()->setFocus();
  window()->hostView()->selectRow(0);
  // Ctrl+C is also the usual copy key of an item view. The event count falling from 2 to 0 shows
  // that the window's shortcut took the key instead.
  QTest::keyClick(window()->hostView(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(program_->events().rowCount(), 0);

  // Delete with the focus in the event list deletes the selected hosts, all at once.
  auto* hostView = window()->hostView();
  hostView->clearSelection();
  // Whole rows are picked, from the first column to the last, with a gap at row 1. Deleting by
  // stale row numbers would show up here: once row 0 is gone, name3 has moved from row 2 to row 1,
  // and name2 would no longer be the one left.
  QItemSelection picked;
  for (int row : {0, 2, 3}) {
    picked.select(hostView->model()->index(row, 0),
                  hostView->model()->index(row, hostView->model()->columnCount() - 1));
  }
  hostView->selectionModel()->select(picked, QItemSelectionModel::Select);
  window()->eventView()->setFocus();
  QTest::keyClick(window()->eventView(), Qt::Key_Delete);
  // Asserted rather than expected, since the lines below read the host in row 0.
  ASSERT_EQ(program_->hosts().rowCount(), 1);
  EXPECT_EQ(ListedHostCount(), 1u);
  ASSERT_NE(HostAtRow(0), nullptr);
  EXPECT_EQ(HostAtRow(0)->name, "name2");
  EXPECT_TRUE(hostsChanged);
}

// Runs the same steps with and without a tray icon. Closing by the close box and closing by the
// Close command must behave alike, and neither may end the program.
TEST_F(MainWindowTest, ClosingHidesWhileATrayIconIsShownAndMinimisesWithout) {
  for (bool trayAvailable : {true, false}) {
    SCOPED_TRACE(trayAvailable ? "tray" : "no tray");
    Start(trayAvailable);
    EXPECT_EQ(tray_->IsShown(), trayAvailable);
    for (int viaCommand : {0, 1}) {
      if (viaCommand) {
        action(kCmdClose)->trigger();
      } else {
        window()->close();  // the close box
      }
      if (trayAvailable) {
        EXPECT_TRUE(WaitUntil([this] { return !window()->isVisible(); }));
        tray_->Activate();  // the tray's "open" activation
      } else {
        // With no tray icon there would be nothing to click to bring a hidden window back, so it
        // must stay visible as a minimised one.
        EXPECT_TRUE(WaitUntil([this] { return window()->isMinimized(); }));
        EXPECT_TRUE(window()->isVisible());
        action(kCmdOpen)->trigger();
      }
      EXPECT_TRUE(WaitUntil([this] { return window()->isVisible() && !window()->isMinimized(); }));
      EXPECT_FALSE(program_->closed());
    }
    // Ends this pass's program before Start() creates the next one with the other tray setting.
    program_.reset();
  }
}

TEST_F(MainWindowTest, ExitSavesTheChangedConfigurationAndEndsOnce) {
  Start();
  AddHosts(2);
  ASSERT_TRUE(hostsChanged);
  // The stored image must lack name2 beforehand, or finding it after Exit would not prove that
  // Exit saved it.
  EXPECT_FALSE(ImageHolds(StoredImage(), "name2"));
  int finished = 0;
  // Counts the signal instead of setting a flag, so a second emission would be noticed at the end.
  QObject::connect(program_.get(), &DesktopProgram::finished, [&finished] { ++finished; });

  // Ctrl+X with the focus in the event list is Exit, not the clipboard's cut.
  window()->eventView()->setFocus();
  QTest::keyClick(window()->eventView(), Qt::Key_X, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntil([this] { return program_->closed(); }));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(window()->isVisible());
  std::vector<uint8_t> image = StoredImage();
  EXPECT_TRUE(ImageHolds(image, "name1") && ImageHolds(image, "name2"));
  // Saving clears the changed mark that AddHosts had set.
  EXPECT_FALSE(hostsChanged);
  // The start-up entry follows "Run Hostwarden at start up" (on by default).
  EXPECT_TRUE(QFile::exists(dir_.filePath("autostart/hostwarden.desktop")));

  // A second close, and a second Exit, do nothing.
  window()->close();
  program_->RequestExit();
  // A late second signal would arrive through the event loop, so the loop runs for a while before
  // the count is compared again.
  QTest::qWait(100);
  EXPECT_EQ(finished, 1);
}

TEST_F(MainWindowTest, ExitWhileAModalDialogIsOpenClosesTheDialogFirst) {
  Start();
  // Starts as true so that the check below fails if the handler never runs.
  bool closedWhileOpen = true;
  QString seen;
  WhenModalShows([&](QWidget* w) {
    seen = w->windowTitle();
    program_->RequestExit();  // as from the tray menu, which a modal dialog does not block
    closedWhileOpen = program_->closed();
  });
  action(kCmdAbout)->trigger();  // returns once the box is gone
  EXPECT_EQ(seen, QStringLiteral("About  Hostwarden"));
  EXPECT_FALSE(closedWhileOpen);
  EXPECT_FALSE(program_->closed()) << "the close sequence ran inside the dialog's exec()";
  // The close goes on only after exec() has returned, and it needs the event loop to turn again,
  // hence the wait.
  ASSERT_TRUE(WaitUntil([this] { return program_->closed(); }));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, HostCommandsAddAndEditThroughTheirDialogsAndTheListFollows) {
  Start();
  WhenModalShows([](QWidget* w) {
    auto* dialog = qobject_cast<HostDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->fields().name->setText("added");
    dialog->addressEdit()->setAddress(htonl(0x7f000005u));
    dialog->addButton()->click();
  });
  action(kCmdAddIp)->trigger();
  ASSERT_EQ(program_->hosts().rowCount(), 1);
  EXPECT_EQ(program_->hosts().index(0, 0).data().toString(), QStringLiteral("added"));
  EXPECT_TRUE(hostsChanged);

  WhenModalShows([](QWidget* w) {
    auto* dialog = qobject_cast<RangeDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->firstEdit()->setAddress(htonl(0x7f00000au));
    dialog->endEdit()->setAddress(htonl(0x7f00000cu));
    dialog->addButton()->click();
  });
  action(kCmdAddIpRange)->trigger();
  EXPECT_EQ(program_->hosts().rowCount(), 4);

  // Property edits the first selected host; without a selection it does nothing.
  window()->hostView()->clearSelection();
  action(kCmdProperty)->trigger();
  // No handler is set for this trigger, so a dialog opened by mistake would have no one to close
  // it.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  window()->hostView()->selectRow(0);
  WhenModalShows([](QWidget* w) {
    auto* dialog = qobject_cast<HostDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    // Adding and editing share the HostDialog class: the title tells them apart, and addButton()
    // confirms in both cases.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Update IP"));
    dialog->fields().name->setText("edited");
    dialog->addButton()->click();
  });
  action(kCmdProperty)->trigger();
  EXPECT_EQ(program_->hosts().index(0, 0).data().toString(), QStringLiteral("edited"));

  // Setup opens its dialog; Cancel changes nothing.
  QString title;
  WhenModalShows([&title](QWidget* w) {
    title = w->windowTitle();
    qobject_cast<QDialog*>(w)->reject();
  });
  action(kCmdSetup)->trigger();
  EXPECT_EQ(title, QStringLiteral("Setup"));
  EXPECT_EQ(program_->hosts().rowCount(), 4);
}

TEST_F(MainWindowTest, FileCommandsShowWhyTheyFailed) {
  Start();
  AddHosts(2);
  QString missing = dir_.filePath("missing.cfg");
  // The folder is missing, so the write fails even for root, whom file permissions would not stop.
  QString unwritable = dir_.filePath("no-such-folder/out.cfg");
  struct Case {
    int command;
    QString path;
    QString expected;
  } cases[] = {
      {kCmdImport, missing, "could not be opened: No such file or directory"},
      {kCmdAppend, missing, "could not be opened: No such file or directory"},
      {kCmdExport, unwritable, "could not be written"},
  };
  for (const Case& c : cases) {
    // The chooser returns the path without showing a file dialog, which leaves the message box as
    // the one modal window for the handler to catch.
    window()->SetFileChooser([&c](ConfigFileChoice, QWidget*) { return c.path; });
    QString shown;
    WhenModalShows([&shown](QWidget* w) {
      shown = MessageBoxText(w);
      w->close();
    });
    action(c.command)->trigger();
    EXPECT_TRUE(shown.contains(c.expected)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(c.path)) << shown.toStdString();
  }

  // Export, a new template, then Import of the export: the hosts come back.
  QString exported = dir_.filePath("hosts.cfg");
  // The lambda holds a reference to exported, which therefore has to outlive the export and the
  // import below.
  window()->SetFileChooser([&exported](ConfigFileChoice, QWidget*) { return exported; });
  action(kCmdExport)->trigger();
  ASSERT_TRUE(QFile::exists(exported));
  // Emptying the list first shows that the 2 hosts counted after the import came from the file.
  action(kCmdNewTemplate)->trigger();
  EXPECT_EQ(program_->hosts().rowCount(), 0);
  action(kCmdImport)->trigger();
  EXPECT_EQ(program_->hosts().rowCount(), 2);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, AnImportThatChangedValuesSaysWhichInOneBox) {
  Start();
  AddHosts(1);
  // A file whose loss threshold is 0 %, which would raise "lost rate is more than
  // switch" on a host that loses nothing.
  currentSettings->lostRatePercent = 0;
  QString exported = dir_.filePath("zero.cfg");
  window()->SetFileChooser([&exported](ConfigFileChoice, QWidget*) { return exported; });
  action(kCmdExport)->trigger();
  ASSERT_TRUE(QFile::exists(exported));
  // Set back to a valid value before the import, so that the 1 found at the end can only be the
  // file's 0 raised to the lower limit, not a value left over.
  currentSettings->lostRatePercent = 20;
  QString shown;
  WhenModalShows([&shown](QWidget* w) {
    shown = MessageBoxText(w);
    w->close();
  });
  action(kCmdImport)->trigger();
  EXPECT_TRUE(shown.contains(exported + " was read, with these changes:")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("setting lostRatePercent: 0 is out of range (1 to 100); 1 is used"))
      << shown.toStdString();
  EXPECT_EQ(currentSettings->lostRatePercent, 1);
}

// Stand-ins for xdg-open, xdg-mime and the desktop's text editor that write down what
// they were asked to open.
class OpenStubs {
 public:
  // Builds the stubs under dir and puts their folder first on PATH, so that they are found ahead
  // of installed programs. Both recording stubs append to the same file, so it lists the calls in
  // the order they were made.
  explicit OpenStubs(const QString& dir) : dir_(dir), record_(dir + "/opened.txt") {
    QDir().mkpath(dir + "/bin");
    Script("bin/xdg-open", "echo \"xdg-open $*\" >> '" + record_ + "'");
    // Answers any query with the same desktop entry name, which leads a lookup of the default
    // editor to the entry written below.
    Script("bin/xdg-mime", "echo 'hw-stub-editor.desktop'");
    Script("bin/stub-editor", "echo \"editor $*\" >> '" + record_ + "'");
    // The entry goes into the applications folder of XDG_DATA_HOME, one of the places where
    // desktop entries are looked up by name.
    QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QDir().mkpath(apps);
    QFile entry(apps + "/hw-stub-editor.desktop");
    EXPECT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        ("[Desktop Entry]\nType=Application\nName=Stub editor\nExec=" + dir + "/bin/stub-editor %F\n").toUtf8());
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", (dir + "/bin:").toUtf8() + oldPath_);
  }
  ~OpenStubs() { qputenv("PATH", oldPath_); }

  QStringList Opened() const {
    QFile f(record_);
    // The record does not exist until a stub has run, so a failed open means that nothing was
    // opened yet.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

 private:
  // Returns void because the ASSERT_ macros leave the function with a plain return, which a
  // constructor does not allow. Without the execute permission set at the end the stub could not
  // be started.
  void Script(const QString& name, const QString& body) {
    QFile f(dir_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString dir_;
  QString record_;
  QByteArray oldPath_;
};

TEST_F(MainWindowTest, LogFileHelpAndHomePageOpenWithTheDesktopsPrograms) {
  Start();
  OpenStubs stubs(dir_.filePath("stubs"));
  // A .log name in either letter case is expected at xdg-open and a .txt name at the text editor.
  // Help and the home page do not need a log file, so theirs is empty.
  struct Case {
    int command;
    QString logFile;
    QString expected;
  } cases[] = {
      {kCmdViewLog, dir_.filePath("events.LOG"), "xdg-open " + dir_.filePath("events.LOG")},
      {kCmdViewLog, dir_.filePath("events.log"), "xdg-open " + dir_.filePath("events.log")},
      {kCmdViewLog, dir_.filePath("events.txt"), "editor " + dir_.filePath("events.txt")},
      {kCmdHelp, "", "xdg-open " + HelpFilePath()},
      {kCmdHomePage, "", "xdg-open " + QString::fromLatin1(AboutDialog::kMakerSite)},
  };
  int count = 0;
  for (const Case& c : cases) {
    currentSettings->logFileName = c.logFile.toStdString();
    action(c.command)->trigger();
    ++count;
    // The opened program is a separate process that writes its line some time after the trigger.
    // Waiting for exactly count lines also catches a command that opens something twice.
    ASSERT_TRUE(WaitUntil([&] { return stubs.Opened().size() == count; })) << c.expected.toStdString();
    EXPECT_EQ(stubs.Opened().last(), c.expected);
  }
  // No log file configured: nothing opens.
  currentSettings->logFileName.clear();
  action(kCmdViewLog)->trigger();
  // There is no event to wait for when nothing should happen, so a fixed time is given in which a
  // stray call would be recorded.
  QTest::qWait(300);
  EXPECT_EQ(stubs.Opened().size(), count);
}

TEST_F(MainWindowTest, HelpWithoutABrowserSaysWhatToInstall) {
  Start();
  OpenStubs stubs(dir_.filePath("stubs"));
  // xdg-open as it ends without a browser: noise on standard error, exit status 3.
  QFile noisy(dir_.filePath("stubs") + "/bin/xdg-open");
  // Overwriting the existing stub keeps its permissions, so it stays executable without setting
  // them again.
  ASSERT_TRUE(noisy.open(QIODevice::WriteOnly | QIODevice::Truncate));
  noisy.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  noisy.close();
  action(kCmdHelp)->trigger();
  QMessageBox* box = nullptr;
  // The trigger returns before the stub has ended, and the box appears later. It is therefore
  // searched for among the top-level windows instead of being caught by a handler set beforehand.
  ASSERT_TRUE(WaitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
    return box != nullptr;
  }));
  QString text = box->text();
  EXPECT_TRUE(text.contains("no web browser was found")) << text.toStdString();
  EXPECT_TRUE(text.contains("firefox-esr")) << text.toStdString();
  // The general reason for exit code 3 also suggests a mail program, which would be of no use for
  // opening an HTML manual, so the help command needs a text of its own.
  EXPECT_FALSE(text.contains("mail program")) << text.toStdString();
  EXPECT_TRUE(text.contains(HelpFilePath())) << text.toStdString();
  SaveShot(box, "help-without-browser");
  box->close();
}

// Asks the deciding function directly, so no tray has to be present. With no tray kind at all,
// even a trigger must not open the window.
TEST(TrayActivation, OpensOnTheActivationThatMeansOpenForTheTrayKind) {
  struct Case {
    TrayKind kind;
    QSystemTrayIcon::ActivationReason reason;
    bool opens;
  } cases[] = {
      // A StatusNotifierItem host has no double click: Activate is a trigger.
      {TrayKind::kStatusNotifier, QSystemTrayIcon::Trigger, true},
      {TrayKind::kStatusNotifier, QSystemTrayIcon::Context, false},
      // XEmbed: a double click sends a trigger first; a single click does nothing.
      {TrayKind::kXEmbed, QSystemTrayIcon::Trigger, false},
      {TrayKind::kXEmbed, QSystemTrayIcon::DoubleClick, true},
      {TrayKind::kXEmbed, QSystemTrayIcon::MiddleClick, false},
      {TrayKind::kNone, QSystemTrayIcon::Trigger, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActivationOpensWindow(c.kind, c.reason), c.opens)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.reason);
  }
}

// An empty expected list means that the entry yields no usable command. The space in the file name
// shows that the path stays one argument wherever it is put in. In the kate case %i and %c are
// dropped and %F becomes the file, which leaves three arguments.
TEST(TextEditor, DesktopEntryExecBecomesTheEditorsCommandLine) {
  QTemporaryDir dir;
  struct Case {
    const char* entry;
    QStringList expected;
  } cases[] = {
      {"Exec=gedit %U\n", {"gedit", "/tmp/a b.txt"}},
      {"Exec=\"/opt/My Editor/edit\" --new-window %f\n", {"/opt/My Editor/edit", "--new-window", "/tmp/a b.txt"}},
      {"Exec=mousepad\n", {"mousepad", "/tmp/a b.txt"}},  // no place named: the file goes last
      {"Exec=kate -b %i %c %F\n", {"kate", "-b", "/tmp/a b.txt"}},
      {"Exec=vim %F\nTerminal=true\n", {}},  // needs a terminal: left to xdg-open
      {"Exec=\"unclosed %F\n", {}},
      {"Name=No command\n", {}},
  };
  for (const Case& c : cases) {
    QString path = dir.filePath("entry.desktop");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Each entry is followed by a second group with an Exec of its own. The "No command" case must
    // still give an empty list, which shows that only the main group's Exec counts.
    f.write(QByteArray("[Desktop Entry]\nType=Application\n") + c.entry + "[Desktop Action new]\nExec=other\n");
    f.close();
    EXPECT_EQ(DesktopEntryCommand(path, QStringLiteral("/tmp/a b.txt")), c.expected) << c.entry;
  }
}

}  // namespace
}  // namespace hw
