// What the desktop program offers beyond the list itself: the counts in the status bar
// and the tray, the find filter, select all and copy, undo, the remembered layout.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

#include "core/HostGroup.h"
#include "core/Settings.h"
#include "engine/Version.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/Commands.h"
#include "ui/StatusCounts.h"
#include "ui/dialogs/HostDialog.h"
#include "ui/dialogs/MailEntryDialog.h"
#include "ui/dialogs/RangeDialog.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/HostFilterModel.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListPane.h"
#include "ui/lists/HostListView.h"
#include "ui/widgets/Ipv4Edit.h"

namespace hw::test {
namespace {

class DesktopComfortTest : public DesktopFixture {
 protected:
  // The row must be below RowCount, because the pointer is dereferenced as it comes.
  HostRecord& Host(uint32_t row) { return *HostAtRow(row); }
};

// Needs no fixture, since the text depends on the counts and the probing flag alone. The total
// includes the suspended hosts: 0 + 1 + 0 + 1 + 2 gives "4 hosts". The suspended part appears only
// when it is not zero, and a total of one takes the singular.
TEST(HostCountsTextTest, SpeaksAsTheStatusHeading) {
  struct Case {
    // Filled in the order up, changing, down, over the loss threshold, suspended.
    HostStateCounts counts;
    bool probing;
    const char* text;
  } cases[] = {
      {{2, 0, 1, 0, 0}, true, "3 hosts: 2 up, 0 changing, 1 down, 0 over the loss threshold"},
      {{1, 0, 0, 0, 0}, true, "1 host: 1 up, 0 changing, 0 down, 0 over the loss threshold"},
      {{0, 1, 0, 1, 2},
       false,
       "probing stopped, 4 hosts: 0 up, 1 changing, 0 down, 1 over the loss threshold, 2 suspended"},
      {{}, false, "probing stopped, 0 hosts: 0 up, 0 changing, 0 down, 0 over the loss threshold"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostCountsText(c.counts, c.probing).toStdString(), c.text);
}

// A suspended host counts as suspended and no longer under its state: in the third step two hosts
// are down, but the text says 1 down and 1 suspended. The badge follows the same rule, so the
// fourth step, whose only down host is suspended, shows none.
TEST_F(DesktopComfortTest, TheCountsFollowTheStatesInTheStatusBarAndTheTray) {
  Start();
  AddHosts(3);
  StatusCounts& counts = window()->counts();
  QLabel* pane = window()->statusBar()->findChild<QLabel*>("hostCounts");
  ASSERT_NE(pane, nullptr);
  // The reference picture for the steps below. It has to be taken before the first step sets a
  // state that brings the badge.
  const QImage plain = tray_->icon().pixmap(32, 32).toImage();
  struct Step {
    int32_t states[3];
    // Applied in every step, also when false, so that a step does not depend on the switch the one
    // before it left.
    bool suspendLast;
    const char* text;
    bool badge;
  } steps[] = {
      {{kStateUp, kStateUp, kStateChanging},
       false,
       "probing stopped, 3 hosts: 2 up, 1 changing, 0 down, 0 over the loss threshold",
       false},
      {{kStateUp, kStateDown, kStateLostRate},
       false,
       "probing stopped, 3 hosts: 1 up, 0 changing, 1 down, 1 over the loss threshold",
       true},
      {{kStateUp, kStateDown, kStateDown},
       true,
       "probing stopped, 3 hosts: 1 up, 0 changing, 1 down, 0 over the loss threshold, 1 suspended",
       true},
      {{kStateUp, kStateUp, kStateDown},
       true,
       "probing stopped, 3 hosts: 2 up, 0 changing, 0 down, 0 over the loss threshold, 1 suspended",
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    for (uint32_t r = 0; r < 3; ++r) Host(r).eventState = s.states[r];
    // Both ends of a RowRange are included, so {2, 2} is the third host alone.
    RowRange last{2, 2};
    SetSuspended({&last, 1}, s.suspendLast);
    // Recounts at once, so the pane, the tooltip and the badge can be read right after it without
    // waiting.
    counts.Refresh();
    EXPECT_EQ(pane->text().toStdString(), s.text);
    EXPECT_EQ(tray_->toolTip().toStdString(), std::string(kProgramTitle) + "\n" + s.text);
    EXPECT_EQ(tray_->badgeShown(), s.badge);
    // Compares the pixels as well as the flag: a badge that is reported but not painted, or
    // painted but not reported, fails here.
    EXPECT_EQ(tray_->icon().pixmap(32, 32).toImage() != plain, s.badge);
  }
}

// The hosts of the filter cases: name, address, description, state.
void NameHosts() {
  struct Host {
    const char* name;
    const char* description;
    int32_t state;
    bool suspended;
    const char* hostName;
  } hosts[] = {
      {"Router Süd", "rack 4, north hall", kStateUp, false, ""},
      {"mail", "", kStateDown, false, "mx1.example.org"},
      {"backup", "Tape ROBOT", kStateLostRate, false, ""},
      {"printer", "", kStateUp, true, ""},
  };
  // The table must already hold at least four hosts, so callers run AddHosts(4) first.
  for (uint32_t r = 0; r < std::size(hosts); ++r) {
    HostRecord& h = *HostAtRow(r);
    h.name = hosts[r].name;
    h.description = hosts[r].description;
    h.eventState = hosts[r].state;
    h.SetHostName(hosts[r].hostName);
    // Sets this one bit and leaves the other options alone. Nothing clears it for the hosts marked
    // false, so the rows are expected fresh from AddHosts.
    if (hosts[r].suspended) h.options.fetch_or(kHostOptionSuspended);
  }
}

// The filter works on the view only: each case checks which table rows are shown, and that the
// table and its model still hold all four hosts. The second half then shows that selecting and
// deleting reach through the filter to the right table rows.
TEST_F(DesktopComfortTest, TheFindFilterShowsTheMatchingHostsAndKeepsTheTable) {
  Start();
  AddHosts(4);  // 127.0.0.1 .. 127.0.0.4
  NameHosts();
  HostListView* view = window()->hostView();
  FindField* find = window()->hostPane()->findField();
  struct Case {
    const char* text;
    std::vector<int> rows;  // the rows of the host list shown, in order
  } cases[] = {
      {"", {0, 1, 2, 3}},
      {"router", {0}},  // name, either case
      {"SÜD", {}},      // letters beyond ASCII are compared as typed
      {"Süd", {0}},
      {"NORTH", {0}},      // description
      {"127.0.0.3", {2}},  // address
      {"127.0.0.", {0, 1, 2, 3}},
      {"example.org", {1}},  // host name
      {"down", {1}},         // state words
      {"loss", {2}},
      {"suspended", {3}},
      {"up", {0, 2}},  // "backup" holds it too; the suspended printer is not up
      {"robot", {2}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    find->setText(QString::fromUtf8(c.text));
    std::vector<int> shown;
    // Turns each view row into its table row. For "up" the view has rows 0 and 1, which stand for
    // hosts 0 and 2.
    for (int v = 0; v < view->model()->rowCount(); ++v) shown.push_back(view->ListRow(view->model()->index(v, 0)));
    EXPECT_EQ(shown, c.rows);
    // Any text counts as a filter, even one that hides nothing: "127.0.0." shows all four hosts
    // and the view is still filtered.
    EXPECT_EQ(view->filtered(), c.text[0] != 0);
    EXPECT_EQ(RowCount, 4u);  // the table keeps every host
    EXPECT_EQ(program_->hosts().rowCount(), 4);
  }
  // Commands on a filtered view act on the hosts shown, and only on them.
  find->setText("mx1");
  view->selectAll();
  ASSERT_EQ(view->SelectedRanges().size(), 1u);
  // Selected ranges are given in table rows: the one host shown stands in view row 0 but is host 1
  // in the table.
  EXPECT_EQ(view->SelectedRanges()[0].first, 1u);
  EXPECT_EQ(view->SelectedRanges()[0].last, 1u);
  find->setText("a");  // Router (its description), mail, backup; not the printer
  EXPECT_EQ(view->model()->rowCount(), 3);
  view->selectAll();
  // The three hosts shown are table rows 0 to 2, which lie side by side and so form one range.
  ASSERT_EQ(view->SelectedRanges().size(), 1u);
  EXPECT_EQ(view->SelectedRanges()[0].last, 2u);
  view->DeleteSelected();
  // The filter "a" is still set and the remaining printer does not match it, so the view is empty
  // although the table is not.
  EXPECT_EQ(view->model()->rowCount(), 0);
  find->clear();
  ASSERT_EQ(RowCount, 1u);
  EXPECT_EQ(HostAtRow(0)->name, "printer");
  EXPECT_EQ(view->model()->rowCount(), 1);
}

TEST_F(DesktopComfortTest, CtrlFFindsAndEscapeClears) {
  Start();
  AddHosts(3);
  // The shortcut has to work from the list, where the keyboard normally is, so the focus starts
  // there and must move to the find field.
  window()->hostView()->setFocus();
  QTest::keyClick(window()->hostView(), Qt::Key_F, Qt::ControlModifier);
  FindField* find = window()->hostPane()->findField();
  ASSERT_TRUE(WaitUntil([find] { return find->hasFocus(); }));
  QTest::keyClicks(find, "name2");
  EXPECT_EQ(window()->hostView()->model()->rowCount(), 1);
  QTest::keyClick(find, Qt::Key_Escape);
  EXPECT_TRUE(find->text().isEmpty());
  EXPECT_EQ(window()->hostView()->model()->rowCount(), 3);
  EXPECT_FALSE(window()->hostView()->filtered());
  EXPECT_TRUE(window()->isVisible());  // Escape went to the field, not the window
}

TEST_F(DesktopComfortTest, SelectAllAndCopyGiveTabSeparatedRowsFromEitherList) {
  Start();
  AddHosts(4);
  NameHosts();
  EventRow event;
  event.image = 1;
  event.eventText = "point is down";
  event.description = "mail";
  // The trailing blanks are deliberate: the copied text below must contain them unchanged.
  event.address = "127.0.0.2    ";
  event.time = "Saturday, December 19, 2026 16:55:09";
  program_->events().AppendEvent(event);
  HostListView* hosts = window()->hostView();
  hosts->setFocus();
  // Shift is part of the shortcut because plain Ctrl+A belongs to Add IP, as the hint of the empty
  // list says.
  QTest::keyClick(hosts, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(hosts->SelectedRanges().size(), 1u);
  // Emptied first, so that the text read below can only come from this copy.
  QApplication::clipboard()->clear();
  QTest::keyClick(hosts, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 6);  // header, four rows, and the empty rest after the last "\n"
  EXPECT_EQ(lines[0],
            "Description\tIp Address / Host Name\tPing State\tTTL\tRTT: Min/Max/Aver/Cur\tAll send requests\tAll "
            "get reply\tLost rate");
  EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("Router Süd\t127.0.0.1"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("mail\t127.0.0.2")) << lines[2].toStdString();
  // Eight columns make seven tabs. Empty cells keep their tab, so every line has the same number
  // of fields when pasted into a table.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(lines[i].count(QLatin1Char('\t')), 7) << i;
  EXPECT_TRUE(lines[5].isEmpty());

  // The event list's own rows, from its context menu's items.
  QList<QAction*> items;
  // The menu text holds the "&" of its access key, so the search has to include it. Exactly one
  // item may match, which is checked before it is used.
  for (QAction* a : window()->eventListMenu()->actions()) {
    if (a->text().startsWith("Cop&y")) items << a;
  }
  ASSERT_EQ(items.size(), 1);
  window()->eventView()->selectAll();
  items[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Event\tDescription\tIp Address / Host Name\tTime\npoint is down\tmail\t127.0.0.2    \tSaturday, December "
            "19, 2026 16:55:09\n");
  // Nothing selected: nothing copied.
  window()->eventView()->clearSelection();
  // A marker on the clipboard: copying with no selection must leave it alone and not replace it
  // with an empty text or a lone header line.
  QApplication::clipboard()->setText("kept");
  items[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

TEST_F(DesktopComfortTest, UndoBringsBackADeletedBlockInItsPlaces) {
  Start();
  AddHosts(6);
  QAction* undo = window()->undoAction();
  EXPECT_FALSE(undo->isEnabled());
  HostListView* view = window()->hostView();
  // View rows 1 to 3 are name2 to name4, a block from the middle, so an undo that only appended
  // the hosts at the end would fail the order check below.
  view->selectionModel()->select(QItemSelection(view->model()->index(1, 0), view->model()->index(3, 0)),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  action(kCmdDelete)->trigger();
  ASSERT_EQ(RowCount, 3u);
  ASSERT_TRUE(undo->isEnabled());
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(RowCount, 6u);
  EXPECT_EQ(program_->hosts().rowCount(), 6);
  for (uint32_t r = 0; r < 6; ++r) {
    EXPECT_EQ(HostAtRow(r)->name, "name" + std::to_string(r + 1));
    EXPECT_FALSE(HostAtRow(r)->IsDeleted());
    // Each host also stores its own row number, which must agree with its place in the table after
    // the undo has shifted the rows behind the block.
    EXPECT_EQ(HostAtRow(r)->row, static_cast<int32_t>(r));
  }
  EXPECT_FALSE(undo->isEnabled());             // once
  EXPECT_EQ(FreeSlots(0), kHostCapacity - 6);  // the brought back hosts hold their slots

  // The next change ends it: a delete, then a move, cannot be undone.
  view->selectRow(0);
  action(kCmdDelete)->trigger();
  ASSERT_TRUE(undo->isEnabled());
  view->selectRow(1);
  action(kCmdMoveUp)->trigger();
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(RowCount, 5u);
}

// New Template empties two things, the hosts and the settings. One undo has to bring both back, in
// the running program and in the stored image.
TEST_F(DesktopComfortTest, UndoBringsBackTheHostsAndSettingsBeforeNewTemplate) {
  Start();
  AddHosts(4);
  currentSettings->smtpServer = "mail.example.org";
  currentSettings->password = "secret";
  ASSERT_FALSE(window()->commands().action(kCmdNewTemplate) == nullptr);
  action(kCmdNewTemplate)->trigger();
  // Confirms that the command really cleared the hosts and the settings; otherwise the checks
  // after the undo would pass without it having done anything.
  ASSERT_EQ(RowCount, 0u);
  EXPECT_EQ(currentSettings->smtpServer, "");
  window()->undoAction()->trigger();
  ASSERT_EQ(RowCount, 4u);
  EXPECT_EQ(program_->hosts().rowCount(), 4);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(HostAtRow(r)->name, "name" + std::to_string(r + 1));
  EXPECT_EQ(currentSettings->smtpServer, "mail.example.org");
  EXPECT_EQ(currentSettings->password, "secret");
  EXPECT_TRUE(ImageHolds(StoredImage(), "name4"));  // stored again as well
}

// Only the third host is suspended before Resume acts on all three. Undo must therefore restore
// each host's own switch: setting the bit on all of them, or on none, would fail one of the last
// two checks.
TEST_F(DesktopComfortTest, UndoPutsBackTheSuspendSwitches) {
  Start();
  AddHosts(3);
  HostAtRow(2)->options.fetch_or(kHostOptionSuspended);
  window()->hostView()->selectAll();
  action(kCmdResume)->trigger();
  EXPECT_EQ(HostAtRow(2)->options.load() & kHostOptionSuspended, 0u);
  window()->undoAction()->trigger();
  EXPECT_EQ(HostAtRow(0)->options.load() & kHostOptionSuspended, 0u);
  EXPECT_NE(HostAtRow(2)->options.load() & kHostOptionSuspended, 0u);
}

// Add IP opens with the keyboard in the address field: typing an address and Enter
// adds that host, and the new row is selected and shown, also past a filter.
TEST_F(DesktopComfortTest, TypingAnAddressAndEnterAddsTheHostSelectedAndShown) {
  Start();
  AddHosts(200);
  window()->hostPane()->findField()->setText("name1");  // hides the new host
  QString focused;
  std::vector<QString> order;
  // Runs while the trigger further down is still blocked in the open dialog, which is why
  // capturing the locals by reference works.
  WhenModalShows([&](QWidget* w) {
    auto* dialog = qobject_cast<HostDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    // The focus may arrive only after the dialog shows, so the check for the first address field
    // waits until some field has it.
    ASSERT_TRUE(WaitUntil([dialog] { return dialog->focusWidget() != nullptr; }));
    EXPECT_EQ(dialog->focusWidget(), dialog->addressEdit()->field(0));
    // Tab goes on through the destination, then the left column's name.
    QWidget* next = dialog->addressEdit()->field(3)->nextInFocusChain();
    EXPECT_EQ(next, dialog->resolveBox());
    // Each key to whichever field of the dialog has the focus then, as the keyboard
    // sends it (the dialog's own focus: offscreen, its window may not be active yet).
    for (char c : std::string("127.0.0.9")) QTest::keyClicks(dialog->focusWidget(), QString(QLatin1Char(c)));
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    // Should Enter not have added the host, the test fails here instead of waiting
    // for ever on the open dialog.
    QTimer::singleShot(10000, dialog, [dialog] {
      // The dialog is the timer's context object, so Qt drops this call if the dialog is destroyed
      // before the ten seconds are over.
      ADD_FAILURE() << "Enter did not close the dialog";
      // Ends the dialog's modal loop, so that the blocked trigger returns and the test can finish.
      dialog->reject();
    });
  });
  action(kCmdAddIp)->trigger();
  ASSERT_EQ(RowCount, 201u);
  EXPECT_EQ(HostAtRow(200)->ipAddress.load(), htonl(0x7f000009u));
  HostListView* view = window()->hostView();
  EXPECT_FALSE(view->filtered());  // the filter that hid it is cleared
  ASSERT_EQ(view->SelectedRanges().size(), 1u);
  EXPECT_EQ(view->SelectedRanges()[0].first, 200u);
  EXPECT_EQ(view->SelectedRanges()[0].last, 200u);
  const QRect shown = view->visualRect(view->ViewIndex(200));
  // visualRect is in viewport coordinates, so touching the viewport's rectangle means that at
  // least part of the new row is in sight.
  EXPECT_TRUE(view->viewport()->rect().intersects(shown));
}

TEST_F(DesktopComfortTest, ARangeAddedIsSelectedAndShown) {
  Start();
  AddHosts(300);
  WhenModalShows([&](QWidget* w) {
    auto* dialog = qobject_cast<RangeDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->firstEdit()->setText("10.0.0.1"));
    ASSERT_TRUE(dialog->endEdit()->setText("10.0.0.20"));
    dialog->addButton()->click();
  });
  action(kCmdAddIpRange)->trigger();
  ASSERT_EQ(RowCount, 320u);
  HostListView* view = window()->hostView();
  ASSERT_EQ(view->SelectedRanges().size(), 1u);
  EXPECT_EQ(view->SelectedRanges()[0].first, 300u);
  EXPECT_EQ(view->SelectedRanges()[0].last, 319u);
  EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->ViewIndex(300))));
}

TEST_F(DesktopComfortTest, TheHeaderShowsTheSortAndEqualKeysKeepTheirOrder) {
  Start();
  AddHosts(6);
  const char* names[] = {"b", "a", "b", "a", "b", "a"};
  for (uint32_t r = 0; r < 6; ++r) {
    HostAtRow(r)->name = names[r];
    HostAtRow(r)->description = std::to_string(r);  // where each stood
  }
  HostListView* view = window()->hostView();
  QHeaderView* header = view->horizontalHeader();
  // Writes the table as name and original place, row by row, so that one string shows both the
  // sort and the order among equal names.
  auto order = [] {
    std::string o;
    for (uint32_t r = 0; r < RowCount; ++r) o += HostAtRow(r)->name + HostAtRow(r)->description;
    return o;
  };
  // The Description column shows and sorts by the record's name, not its description field, so the
  // digits stored above do not affect the sort.
  emit header->sectionClicked(HostListModel::kDescription);
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), HostListModel::kDescription);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  // The hosts named "a" stood in rows 1, 3 and 5 and the ones named "b" in 0, 2 and 4; each group
  // keeps that order.
  EXPECT_EQ(order(), "a1a3a5b0b2b4");
  emit header->sectionClicked(HostListModel::kDescription);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // Descending is a stable sort of its own and not the ascending list turned round, which would
  // give b4b2b0a5a3a1.
  EXPECT_EQ(order(), "b0b2b4a1a3a5");                 // the equal ones in the order they had
  emit header->sectionClicked(HostListModel::kSent);  // all equal: nothing moves
  EXPECT_EQ(header->sortIndicatorSection(), HostListModel::kSent);
  EXPECT_EQ(order(), "b0b2b4a1a3a5");
}

TEST_F(DesktopComfortTest, AnEmptyListShowsAHintThatAScreenReaderReads) {
  Start();
  HostListView* view = window()->hostView();
  QLabel* hint = view->emptyHint();
  const QString text = QString::fromUtf8("No hosts yet: Option \u2192 Add IP (Ctrl+A) or Add IP Range (Ctrl+R)");
  EXPECT_EQ(hint->text(), text);
  EXPECT_TRUE(hint->isVisible());
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(hint);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::StaticText);
  EXPECT_EQ(reader->text(QAccessible::Name), text);
  AddHosts(2);
  EXPECT_FALSE(hint->isVisible());
  view->selectAll();
  action(kCmdDelete)->trigger();
  // The hint depends on the list being empty now, so it returns after the last host is deleted and
  // is not limited to the first start.
  EXPECT_TRUE(hint->isVisible());
  SaveShot(window(), "main-window-empty");
}

TEST_F(DesktopComfortTest, OnlyCutOffCellsHaveATooltipAndTheLastColumnStretches) {
  Start();
  AddHosts(2);
  HostAtRow(0)->name = std::string(200, 'w');
  HostAtRow(1)->name = "short";
  HostListView* view = window()->hostView();
  EXPECT_TRUE(view->alternatingRowColors());
  EXPECT_TRUE(view->horizontalHeader()->stretchLastSection());
  view->viewport()->update();
  // Lets pending layout and paint work run, so that the cell rectangles asked for below are up to
  // date.
  QApplication::processEvents();
  for (int row : {1, 0}) {  // the short one first: no tooltip was shown before it
    SCOPED_TRACE(row);
    const QRect cell = view->visualRect(view->model()->index(row, HostListModel::kDescription));
    QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    // Sent to the viewport, since that is the widget of an item view that receives help events,
    // with the position in its coordinates.
    QApplication::sendEvent(view->viewport(), &help);
    EXPECT_EQ(QToolTip::isVisible(), row == 0);
    if (row == 0) {
      EXPECT_EQ(QToolTip::text().toStdString(), std::string(200, 'w'));
    }
  }
}

// Exit, then a new start on the same folders.
void Restart(DesktopComfortTest& t, std::unique_ptr<DesktopProgram>& program, DesktopOptions options) {
  program->RequestExit();
  // An assertion that fails here leaves only this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(WaitUntil([&] { return program->window() == nullptr || program->window()->closed(); }));
  // The old program must be gone before the next one is made, because both use the same folders
  // and the single-instance lock in them. Pointers to its window and widgets are dead from here
  // on.
  program.reset();
  program = std::make_unique<DesktopProgram>(std::move(options));
  ASSERT_EQ(program->Start(), Engine::kStarted);
  (void)t;
}

TEST_F(DesktopComfortTest, TheLayoutSurvivesARestartAndNewTemplateForgetsIt) {
  Start();
  AddHosts(3);
  // The first window opens maximised, so it is made normal before a size of its own can be set and
  // remembered.
  window()->showNormal();
  window()->setGeometry(40, 30, 900, 600);
  ASSERT_TRUE(WaitUntil([this] { return !window()->isMaximized(); }));
  QHeaderView* hosts = window()->hostView()->horizontalHeader();
  hosts->resizeSection(HostListModel::kAddress, 333);
  // moveSection takes visual positions, so the column's current one is looked up first; 0 puts it
  // at the far left.
  hosts->moveSection(hosts->visualIndex(HostListModel::kLostRate), 0);
  window()->eventView()->horizontalHeader()->resizeSection(1, 222);
  window()->hostView()->SortBy(HostListModel::kDescription, false);
  window()->addToolBar(Qt::LeftToolBarArea, window()->toolbar());
  QApplication::processEvents();
  // Done after the toolbar has moved and the layout has settled, since that changes the room the
  // splitter has to divide.
  window()->splitter()->setSizes({300, 200});
  QApplication::processEvents();
  // Read back and not assumed to be 300 and 200, because Qt fits the sizes asked for to the space
  // there is.
  const QList<int> panes = window()->splitter()->sizes();
  ASSERT_NO_FATAL_FAILURE(Restart(*this, program_, Options()));

  MainWindow* w = window();
  ASSERT_TRUE(QFileInfo::exists(dir_.filePath("window-layout.ini")));
  EXPECT_FALSE(w->isMaximized());
  EXPECT_EQ(w->geometry().size(), QSize(900, 600));
  // The old header belonged to the program that is gone, so the pointer has to be fetched again
  // from the new window.
  hosts = w->hostView()->horizontalHeader();
  EXPECT_EQ(hosts->sectionSize(HostListModel::kAddress), 333);
  EXPECT_EQ(hosts->visualIndex(HostListModel::kLostRate), 0);
  EXPECT_EQ(w->eventView()->horizontalHeader()->sectionSize(1), 222);
  EXPECT_EQ(hosts->sortIndicatorSection(), HostListModel::kDescription);
  EXPECT_EQ(hosts->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_FALSE(w->hostView()->hostModel()->SortAscending(HostListModel::kDescription));
  EXPECT_EQ(HostAtRow(0)->name, "name3");  // sorted again, descending
  EXPECT_EQ(w->toolBarArea(w->toolbar()), Qt::LeftToolBarArea);
  ASSERT_TRUE(WaitUntil([w, panes] { return w->splitter()->sizes() == panes; }));

  // New Template forgets it: the next start is the first window again.
  if (program_->engine().Probing()) action(kCmdStopService)->trigger();  // New Template waits for that
  action(kCmdNewTemplate)->trigger();
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("window-layout.ini")));
  ASSERT_NO_FATAL_FAILURE(Restart(*this, program_, Options()));
  // Checked again after the restart: neither the exit of the old program nor the new start may
  // write the forgotten layout back.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("window-layout.ini")));
  EXPECT_TRUE(window()->isMaximized());
  EXPECT_EQ(window()->toolBarArea(window()->toolbar()), Qt::TopToolBarArea);
}

TEST_F(DesktopComfortTest, StartedAtLogOnWithATrayTheWindowStaysHidden) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    DesktopOptions options = Options(tray);
    options.startedAtLogOn = true;
    // A program local to the loop: it is destroyed at the end of each round, so the second one
    // starts only after the first is gone.
    auto program = std::make_unique<DesktopProgram>(std::move(options));
    ASSERT_EQ(program->Start(), Engine::kStarted);
    QApplication::processEvents();
    // Without a tray the window is the only way in: shown as by hand.
    EXPECT_EQ(program->window()->isVisible(), !tray);
    if (tray) {
      tray_->Activate();
      EXPECT_TRUE(program->window()->isVisible());
    }
    program->RequestExit();
    ASSERT_TRUE(WaitUntil([&] { return program->window()->closed(); }));
  }
}

// Every dialog: a close button and no minimise or maximise, and its buttons in a
// QDialogButtonBox, so that they stand in the platform's order in all of them.
void ExpectDialogFrame(QDialog* dialog, const QString& name) {
  SCOPED_TRACE(name.toStdString());
  // Callers pass the result of a cast, which is null when the window that opened is no dialog.
  ASSERT_NE(dialog, nullptr);
  const Qt::WindowFlags flags = dialog->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  auto* box = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->buttons().isEmpty());
  for (QAbstractButton* b : box->buttons()) {
    const auto role = box->buttonRole(b);
    // QDialogButtonBox places its buttons by role, so limiting the roles to these two is what
    // gives all dialogs the same order.
    EXPECT_TRUE(role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::RejectRole)
        << b->text().toStdString();
  }
}

TEST_F(DesktopComfortTest, DialogsHaveNoMinimiseOrMaximiseAndOneButtonOrder) {
  Start();
  for (int id : {kCmdAddIp, kCmdAddIpRange, kCmdSetup, kCmdAbout}) {
    // The checks run only inside the callback. Without this flag a command that opened no dialog
    // would pass unchecked.
    bool seen = false;
    WhenModalShows([&](QWidget* w) {
      seen = true;
      ExpectDialogFrame(qobject_cast<QDialog*>(w), QString::number(id));
      qobject_cast<QDialog*>(w)->reject();
    });
    action(id)->trigger();
    EXPECT_TRUE(seen) << id;
  }
  // Built directly and not shown: its flags and buttons can be read without opening it.
  MailEntryDialog entry(QString(), 0, nullptr);
  ExpectDialogFrame(&entry, "mail entry");
}

// Every item of a menu has an icon, or none has (the View menu's check marks, the tray).
TEST_F(DesktopComfortTest, EveryItemOfAMenuHasAnIconOrNoneHas) {
  Start();
  std::vector<std::pair<QString, QMenu*>> menus;
  for (QAction* m : window()->menuBar()->actions()) menus.emplace_back(m->text(), m->menu());
  menus.emplace_back("host list", window()->hostListMenu());
  menus.emplace_back("event list", window()->eventListMenu());
  menus.emplace_back("tray", window()->trayMenu());
  for (auto& [name, menu] : menus) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_NE(menu, nullptr);
    int with = 0, items = 0;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      ++items;
      if (!a->icon().isNull()) ++with;
    }
    EXPECT_TRUE(with == 0 || with == items) << with << " of " << items;
    const bool none = name == "&View" || name == "tray";
    // Stricter than the check before it: this one fixes which menus go without icons, so a menu
    // that lost all of them would fail here only.
    EXPECT_EQ(with, none ? 0 : items);
  }
}

// What a screen reader says for each control: every edit, arrow and button of a window
// has a name, a field is read with its label, and no name carries a key or a "&".
QStringList UnnamedControls(QWidget* window) {
  QStringList unnamed;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Asks whether the control would show if the window did, so it works for a hidden window too.
    // Controls on a tab page that is not in front are skipped, and the caller has to go through
    // the pages.
    if (!w->isVisibleTo(window)) continue;
    const bool control = qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QPlainTextEdit*>(w) != nullptr ||
                         qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr;
    // Leaves out the buttons a tab bar makes for itself, such as its scroll arrows.
    if (!control || qobject_cast<QTabBar*>(w->parentWidget()) != nullptr) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // A control without an accessible interface gets an empty name and so is reported as unnamed.
    const QString name = a != nullptr ? a->text(QAccessible::Name) : QString();
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('&')))
      unnamed << QStringLiteral("%1 %2 \"%3\"")
                     .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), name);
  }
  return unnamed;
}

TEST_F(DesktopComfortTest, EveryControlHasANameAScreenReaderReads) {
  Start();
  // Compares the joined list with an empty text, so that a failure prints every control at fault
  // at once.
  EXPECT_EQ(UnnamedControls(window()).join(QLatin1Char('\n')).toStdString(), "");
  for (QAction* a : window()->toolbar()->actions()) {
    QWidget* button = window()->toolbar()->widgetForAction(a);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->text(QAccessible::Name).contains(QLatin1Char('\t')))
        << reader->text(QAccessible::Name).toStdString();
  }
  for (int id : {kCmdAddIp, kCmdAddIpRange, kCmdSetup}) {
    WhenModalShows([&](QWidget* w) {
      auto* dialog = qobject_cast<QDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      auto* tabs = dialog->findChild<QTabWidget*>();
      // A dialog without tabs is checked once, as page 0.
      for (int page = 0; page < (tabs != nullptr ? tabs->count() : 1); ++page) {
        if (tabs != nullptr) tabs->setCurrentIndex(page);
        EXPECT_EQ(UnnamedControls(dialog).join(QLatin1Char('\n')).toStdString(), "") << id << " page " << page;
      }
      dialog->reject();
    });
    action(id)->trigger();
  }
  // A field is read with its label.
  HostDialog d(nullptr);
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(d.fields().mailGroupId);
  EXPECT_EQ(group->text(QAccessible::Name), "Mail Group ID");
  // Fields are numbered from 0 in the code but read out from 1, so field(0) is "number 1 of 4".
  EXPECT_EQ(QAccessible::queryAccessibleInterface(d.addressEdit()->field(0))->text(QAccessible::Name),
            "IP Address number 1 of 4");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(d.fields().interval->arrows()->upButton())->text(QAccessible::Name),
            "Interval up by 1");
  RangeDialog range;
  EXPECT_EQ(QAccessible::queryAccessibleInterface(range.endEdit()->field(3))->text(QAccessible::Name),
            "End IP Address number 4 of 4");
}

// The file commands open the platform's file dialog (Qt's own here, offscreen) in the
// home folder, with a title that names the command.
TEST_F(DesktopComfortTest, TheFileDialogsNameTheCommandAndStartAtHome) {
  Start();
  struct Case {
    int command;
    const char* title;
  } cases[] = {
      {kCmdImport, "Import from file"}, {kCmdAppend, "Import & Append from file"}, {kCmdExport, "Export to file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The title is checked twice: here as the function returns it, and below as the open dialog
    // shows it.
    EXPECT_EQ(ConfigFileDialogTitle(c.command == kCmdImport   ? ConfigFileChoice::kImport
                                    : c.command == kCmdAppend ? ConfigFileChoice::kAppend
                                                              : ConfigFileChoice::kExport),
              QString(c.title));
    QString title, folder;
    WhenModalShows([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      folder = dialog->directory().absolutePath();
      // Cancels the dialog, so no file is chosen and the command has nothing to read or write.
      dialog->reject();
    });
    action(c.command)->trigger();
    EXPECT_EQ(title, QString(c.title));
    EXPECT_EQ(folder, QDir(QDir::homePath()).absolutePath());
  }
}

// A picture of the main window with the counts, the filter and the tray badge, for a
// person to look at; asserts what it shows.
TEST_F(DesktopComfortTest, ScreenshotOfTheCountsTheFilterAndTheBadge) {
  Start();
  AddHosts(12);
  const int32_t states[] = {kStateUp,   kStateDown, kStateUp, kStateLostRate, kStateUp, kStateChanging,
                            kStateDown, kStateUp,   kStateUp, kStateUp,       kStateUp, kStateUp};
  for (uint32_t r = 0; r < 12; ++r) {
    HostAtRow(r)->eventState = states[r];
    HostAtRow(r)->statsText = "1ms /3ms /2ms /2ms";
  }
  RowRange last{11, 11};
  SetSuspended({&last, 1}, true);
  window()->hostPane()->findField()->setText("127.0.0.1");  // 127.0.0.1, .10, .11, .12
  window()->counts().Refresh();
  QApplication::processEvents();
  EXPECT_EQ(window()->hostView()->model()->rowCount(), 4);
  // The badge counts the whole table and not the filtered view: hosts 1 and 6 are down and host 3
  // is over the loss threshold, yet none of them is among the four rows shown.
  EXPECT_TRUE(tray_->badgeShown());
  EXPECT_FALSE(SaveShot(window(), "main-window-counts-filter").isEmpty());
  QLabel badge;
  badge.setPixmap(tray_->icon().pixmap(64, 64));
  badge.resize(72, 72);
  EXPECT_FALSE(SaveShot(&badge, "tray-icon-badge").isEmpty());
}

}  // namespace
}  // namespace hw::test
