/*
 * Drives the host list's model and view through real widgets and checks them against the global
 * host table behind both. Hosts go into the table first, then the model is told through
 * AppendHostRows or ReloadRows, and HostMonitor turns replies into row refreshes. Refreshes are
 * gathered and told later as dataChanged, so tests run the event loop before looking for them,
 * while deletes, moves and sorts show at once. The table, RowCount and hostsChanged are shared
 * global state, so the steps within a test depend on their order. Later tests send real key, mouse
 * and wheel events and read colours back from grabbed pictures.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostRecord.h"
#include "notify/EventNotifier.h"
#include "probe/HostMonitor.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListView.h"
#include "ui/lists/StateImages.h"

namespace hw {
namespace {

using test::HostTableScope;

// Adds the host to the table only; no model hears of it, so the caller must follow with
// AppendHostRows or ReloadRows. The address is given in host byte order and stored in network
// order, which lets tests count addresses up with plain addition. Returns null when the table
// gives no record.
HostRecord* NewHost(const std::string& name, uint32_t hostOrderAddress) {
  HostRecord* h = AppendHost();
  if (h == nullptr) return nullptr;
  h->name = name;
  h->ipAddress = htonl(hostOrderAddress);
  return h;
}

// Names come in the order ForEachListedHost visits the hosts; the delete check compares the first
// five by position and so relies on that being row order.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  ForEachListedHost([&](uint32_t, HostRecord& h) { names.push_back(h.name); });
  return names;
}

// Gives names rather than row numbers, so the result can be compared without regard to order. A
// RowRange includes both ends: {0, 4} is five rows.
std::set<std::string> SelectedNames(const HostListView& view) {
  std::set<std::string> names;
  for (const RowRange& r : view.SelectedRanges()) {
    for (uint32_t row = r.first; row <= r.last; ++row) names.insert(HostAtRow(row)->name);
  }
  return names;
}

// Replaces the whole selection and makes the first range's first row current, as a user's click
// would leave it. An empty list clears the selection and leaves the current index alone.
void SelectRows(HostListView& view, const std::vector<RowRange>& ranges) {
  QItemSelection selection;
  QAbstractItemModel* m = view.model();
  for (const RowRange& r : ranges) {
    // Only column 0 is named here; the Rows flag below widens each range to whole rows.
    selection.select(m->index(static_cast<int>(r.first), 0), m->index(static_cast<int>(r.last), 0));
  }
  view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (!ranges.empty()) {
    // NoUpdate moves the current index without touching the selection just made; a selecting flag
    // would change the ranges again.
    view.selectionModel()->setCurrentIndex(m->index(static_cast<int>(ranges.front().first), 0),
                                           QItemSelectionModel::NoUpdate);
  }
}

// Every listed row has its host, and the host knows its row.
void ExpectRowsConsistent(const HostListModel& model) {
  // A failed ASSERT leaves only this helper and the calling test goes on. The counts are compared
  // first because the loop asks the model for every table row.
  ASSERT_EQ(static_cast<uint32_t>(model.rowCount()), RowCount);
  for (uint32_t r = 0; r < RowCount; ++r) {
    HostRecord* h = HostAtRow(r);
    // Stops before the null pointer would be used by the checks that follow.
    ASSERT_NE(h, nullptr) << r;
    EXPECT_FALSE(h->IsDeleted()) << r;
    EXPECT_EQ(h->row, static_cast<int32_t>(r));
    EXPECT_EQ(model.data(model.index(static_cast<int>(r), 0)).toString().toStdString(), h->name);
  }
}

// An invalid QVariant reads as an empty string here, so tests that must tell a missing value from
// an empty text call data() and isValid() themselves.
QString Cell(const QAbstractItemModel& m, int row, int column, int role = Qt::DisplayRole) {
  return m.data(m.index(row, column), role).toString();
}

// A reply as the receiver leaves it, then the window's handling of message 1032.
void Reply(HostMonitor& monitor, HostRecord& h, uint32_t rttMs, uint8_t ttl) {
  h.sentCount.fetch_add(1);
  h.recvCount.fetch_add(1);
  h.pendingSince.store(1000);
  // The round trip is the difference of the two ticks: with rttMs 13 they are 1000 and 1013. The
  // starting tick itself does not matter.
  h.replyTick.store(1000 + rttMs);
  h.replyTtl.store(ttl);
  h.probeResult.store(kProbeReply);
  // The message carries the host's slot, not its row, so the row is translated through RowToSlot.
  // The host must be listed, as its row is used as the index.
  monitor.OnPingReply(0, static_cast<LPARAM>(RowToSlot[static_cast<uint32_t>(h.row)]));
}

// The rows the model's dataChanged signals told of; every signal must span whole rows.
std::set<int> ToldRows(const QSignalSpy& spy) {
  // A set counts a row once however many signals covered it; tests that care about the number of
  // signals check the spy's count as well.
  std::set<int> rows;
  for (const QList<QVariant>& signal : spy) {
    const QModelIndex from = signal.at(0).value<QModelIndex>();
    const QModelIndex to = signal.at(1).value<QModelIndex>();
    EXPECT_EQ(from.column(), 0);
    EXPECT_EQ(to.column(), HostListModel::ColumnCount - 1);
    for (int r = from.row(); r <= to.row(); ++r) rows.insert(r);
  }
  return rows;
}

// Both ends are included: RowSpan(0, 119) holds 120 rows.
std::set<int> RowSpan(int first, int last) {
  std::set<int> rows;
  for (int r = first; r <= last; ++r) rows.insert(r);
  return rows;
}

// Clicks the middle of the section, since a press near a section's edge starts a column resize
// instead. The point is in viewport coordinates, so the column must be scrolled into view.
void ClickHeader(HostListView& view, int column) {
  QHeaderView* header = view.horizontalHeader();
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// GoogleTest makes a new fixture object for each test, so each gets its own directory and its own
// HostTableScope. Members are destroyed in reverse order, the table scope before the directory.
class HostListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test hands its path to ImageStore.
    std::ofstream(machineId()) << "0123456789abcdef0123456789abcdef\n";
  }
  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
  std::string machineId() const { return path("machine-id"); }

  QTemporaryDir dir;
  HostTableScope scope;
};

// The whole life of a small list under the model tester: it checks every signal the
// model gives against what the model then answers.
TEST_F(HostListTest, StaysConsistentUnderTheModelTesterOverOneScript) {
  // Each step works on the rows the step before left behind, so inserting or reordering steps
  // shifts the row numbers and counts expected further down.
  HostListModel model;
  // Fatal mode ends the process at the first broken model rule, so the failing step is the last
  // one that ran.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  HostMonitor monitor(0, &model, nullptr);
  model.SetMonitor(&monitor);
  HostListView view(&model);
  view.resize(1600, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ImageStore store(path("store.db"), machineId());

  // Add IP: the new row shows its name and its address alone until the first update.
  HostRecord* single = NewHost("single", 0x0A000001);
  // The name is set before the row is added, yet the address cell below must not show it: the
  // joined text appears only after an update.
  single->SetHostName("one.example.net");
  model.AppendHostRows(static_cast<uint32_t>(single->row), 1);
  EXPECT_TRUE(hostsChanged);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Cell(model, 0, HostListModel::kAddress), "10.0.0.1");
  EXPECT_EQ(Cell(model, 0, HostListModel::kSent), "");

  // Add IP Range.
  const uint32_t first = RowCount;
  for (uint32_t i = 0; i < 119; ++i) ASSERT_NE(NewHost("r" + std::to_string(i), 0x0A000100 + i), nullptr);
  model.AppendHostRows(first, 119);
  ASSERT_EQ(model.rowCount(), 120);

  // One second of replies: every row is refreshed, once the replies have gathered.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Row 3 gets 10 + 3 % 50 = 13 ms. It is that host's only reply, so minimum, maximum, average and
  // latest are all 13 in the cell checked below.
  ForEachListedHost([&](uint32_t r, HostRecord& h) { Reply(monitor, h, 10 + r % 50, static_cast<uint8_t>(r % 128)); });
  // The event loop has not run since the replies, so the gathered refreshes cannot have been told
  // yet.
  EXPECT_EQ(changed.count(), 0);
  ASSERT_TRUE(changed.wait());
  EXPECT_EQ(ToldRows(changed), RowSpan(0, 119));
  EXPECT_EQ(Cell(model, 0, HostListModel::kAddress), "10.0.0.1 / one.example.net");
  EXPECT_EQ(Cell(model, 3, HostListModel::kRtt), "13ms /13ms /13ms /13ms");
  EXPECT_EQ(Cell(model, 3, HostListModel::kPingState), "Request get reply");
  ExpectRowsConsistent(model);

  // Delete, a few blocks: row removals, nothing selected afterwards.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  // Host "rN" sits at row N + 1, as "single" holds row 0. Rows 1, 3, 4 and 7 are therefore r0, r2,
  // r3 and r6, which leaves single, r1, r4, r5, r7 at the front and 120 - 4 = 116 rows.
  SelectRows(view, {{1, 1}, {3, 4}, {7, 7}});
  hostsChanged = false;
  view.DeleteSelected();
  EXPECT_TRUE(hostsChanged);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(model.rowCount(), 116);
  const std::vector<std::string> left = ListedNames();
  EXPECT_EQ(std::vector<std::string>(left.begin(), left.begin() + 5),
            (std::vector<std::string>{"single", "r1", "r4", "r5", "r7"}));
  EXPECT_TRUE(view.SelectedRanges().empty());
  // Row 1 was current and is deleted; the current index ends on the host that moved up into row 1,
  // so the keyboard position is kept.
  EXPECT_EQ(view.currentIndex().row(), 1);
  ExpectRowsConsistent(model);

  // Delete, scattered over many blocks: one reset.
  std::vector<RowRange> everyOther;
  // Rows 10, 12 and so on to 88 make 40 blocks of one row, taking 116 rows down to 76.
  for (uint32_t r = 10; r < 90; r += 2) everyOther.push_back({r, r});
  std::set<std::string> doomed;
  // The names are gathered before the delete, since afterwards the same row numbers belong to
  // other hosts.
  for (const RowRange& r : everyOther) doomed.insert(HostAtRow(r.first)->name);
  SelectRows(view, everyOther);
  view.DeleteSelected();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.rowCount(), 76);
  for (const std::string& name : ListedNames()) EXPECT_EQ(doomed.count(name), 0u) << name;
  EXPECT_TRUE(view.SelectedRanges().empty());
  ExpectRowsConsistent(model);

  // Move: only the first selected row moves, and its selection goes with it.
  SelectRows(view, {{2, 2}, {5, 5}});
  const std::string moved = HostAtRow(2)->name;
  const std::string other = HostAtRow(1)->name;
  hostsChanged = false;
  view.MoveSelectedUp();
  EXPECT_TRUE(hostsChanged);
  EXPECT_EQ(HostAtRow(1)->name, moved);
  EXPECT_EQ(HostAtRow(2)->name, other);
  // The selected hosts are now at rows 1 and 5: the moved one took its selection along and the
  // other stayed where it was.
  EXPECT_EQ(view.SelectedRanges().size(), 2u);
  EXPECT_EQ(view.FirstSelectedRow(), 1);
  EXPECT_EQ(view.currentIndex().row(), 1);
  // The first selected row is now 1, so moving down undoes the move up and the host is back at row
  // 2.
  view.MoveSelectedDown();
  EXPECT_EQ(HostAtRow(2)->name, moved);
  // At the edges nothing changes, not even hostsChanged.
  SelectRows(view, {{0, 0}});
  hostsChanged = false;
  view.MoveSelectedUp();
  const int last = model.rowCount() - 1;
  SelectRows(view, {{static_cast<uint32_t>(last), static_cast<uint32_t>(last)}});
  view.MoveSelectedDown();
  EXPECT_FALSE(hostsChanged);
  ExpectRowsConsistent(model);

  // Sort by every column twice, by header clicks, with a scattered selection: exactly
  // the same hosts stay selected, and the current row follows its host.
  ForEachListedHost([](uint32_t r, HostRecord& h) {
    // Scatters the values without randomness: the product wraps at 32 bits and its top 12 bits are
    // kept, so k lies in 0 to 4095. Row 0 gives 0 and row 1 gives 2531, named "h9" since 2531 % 97
    // is 9. The small moduli below make hosts share values, so the sorts meet ties.
    const uint32_t k = (r * 2654435761u) >> 20;
    h.name = "h" + std::to_string(k % 97);
    h.ipAddress = htonl(0x0A000000u + k % 61);
    h.probeResult = static_cast<uint8_t>(2 + k % 3);
    h.replyTtl = static_cast<uint8_t>(k % 7);
    h.statsText = std::to_string(k % 300) + "ms /1ms /1ms /1ms";
    h.sentCount = k % 1000;
    h.recvCount = k % 13;
    h.lostRate = static_cast<float>(k % 10000) / 100.0f;
  });
  std::vector<RowRange> scattered;
  // Every third row of 76, from 0 to 75, gives 26 separate ranges.
  for (uint32_t r = 0; r < static_cast<uint32_t>(model.rowCount()); r += 3) scattered.push_back({r, r});
  SelectRows(view, scattered);
  // The host is remembered by its record, because its row number changes with each sort;
  // current->row is read anew after every click.
  HostRecord* current = HostAtRow(6);
  // SelectRows left row 0 current. Row 6 is one of the selected rows, and NoUpdate keeps the
  // selection as it is.
  view.selectionModel()->setCurrentIndex(model.index(6, 0), QItemSelectionModel::NoUpdate);
  std::set<const HostRecord*> selectedBefore;
  for (const RowRange& r : scattered) selectedBefore.insert(HostAtRow(r.first));
  hostsChanged = false;
  for (int c = 0; c < HostListModel::ColumnCount; ++c) {
    // The first click on a column sorts it ascending and the second descending, so the pass number
    // tells which way neighbours must compare.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE("column " + std::to_string(c) + " pass " + std::to_string(pass));
      ClickHeader(view, c);
      // Comparing neighbours is enough to show the whole order. Equal neighbours pass in both
      // directions, as ties are allowed.
      for (uint32_t r = 1; r < RowCount; ++r) {
        int order = CompareHosts(*HostAtRow(r - 1), *HostAtRow(r), c);
        EXPECT_TRUE(pass == 0 ? order <= 0 : order >= 0) << "rows " << r - 1 << ", " << r;
      }
      std::set<const HostRecord*> selectedNow;
      for (const RowRange& r : view.SelectedRanges()) {
        for (uint32_t row = r.first; row <= r.last; ++row) selectedNow.insert(HostAtRow(row));
      }
      // Record pointers are compared, not rows or names: the rows change with the sort, and
      // several hosts may share a name.
      EXPECT_EQ(selectedNow, selectedBefore);
      EXPECT_EQ(view.currentIndex().row(), current->row);
      ExpectRowsConsistent(model);
    }
  }
  EXPECT_FALSE(hostsChanged);  // sorting is no change of the configuration

  // Suspend and Resume: the rows turn grey and back.
  SelectRows(view, {{0, 4}});
  view.SuspendSelected();
  EXPECT_TRUE(hostsChanged);
  // Row 4 is the last suspended row and row 5 the first one outside the range, so an error of one
  // at the end would show.
  EXPECT_TRUE(model.data(model.index(4, 2), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(5, 2), Qt::ForegroundRole).isValid());
  EXPECT_NE(HostAtRow(0)->options & kHostOptionSuspended, 0u);
  view.ResumeSelected();
  EXPECT_FALSE(model.data(model.index(4, 2), Qt::ForegroundRole).isValid());

  // Import & Append after deletions: no deleted host and no gap comes back, and every
  // row is filled by UpdateHostState again.
  ASSERT_EQ(ExportConfigFile(path("hosts.cfg"), store), kConfigOk) << store.error();
  // The file was written with all 76 hosts listed. Ten are then deleted and the file is appended
  // to the 66 left, giving 142 rows.
  const int before = model.rowCount();
  SelectRows(view, {{0, 9}});
  view.DeleteSelected();
  for (uint32_t r = 0; r < RowCount; ++r) HostAtRow(r)->statsText.clear();
  ASSERT_EQ(AppendConfigFile(path("hosts.cfg"), store, &model), kConfigOk) << store.error();
  EXPECT_EQ(model.rowCount(), before - 10 + before);
  ExpectRowsConsistent(model);
  // The last row came from the file. Zeros rather than an empty cell show that it has been through
  // an update, since a row that was never updated has no text here.
  EXPECT_EQ(Cell(model, model.rowCount() - 1, HostListModel::kRtt), "0ms /0ms /0ms /0ms");

  // New Template: the rows go before the table is emptied.
  ASSERT_EQ(NewTemplate(store, &model), kConfigOk) << store.error();
  EXPECT_EQ(model.rowCount(), 0);

  // A table emptied beneath the model (Import empties it before the reload): the rows
  // it still shows read as empty, then the reload brings the model back in step.
  for (int i = 0; i < 3; ++i) NewHost("again" + std::to_string(i), 0x0A000200u + i);
  model.AppendHostRows(0, 3);
  // Empties the table without telling the model, which still counts three rows. Asking for row 1
  // now reaches a row without a host and must give an invalid value, not a crash.
  ClearHosts(0);
  EXPECT_FALSE(model.data(model.index(1, 0)).isValid());
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::DecorationRole).isValid());
  NewHost("imported", 0x0A000300);
  model.ReloadRows();
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Cell(model, 0, 0), "imported");
}

// A flood of row refreshes (a reply each) is told as a few ranges of whole rows after
// the event loop has run, covering the refreshed rows; too many runs become one range.
TEST_F(HostListTest, RowRefreshesAreToldAsFewMergedRangesOfTheRefreshedRows) {
  constexpr int kRows = 5000;
  for (int i = 0; i < kRows; ++i) ASSERT_NE(NewHost("h" + std::to_string(i), 0x0A000000u + i), nullptr);
  struct Case {
    const char* what;
    std::function<bool(int)> refreshed;  // by row
    // The rows the signals must span, which can be more than those refreshed. Every other row from
    // 101 to 4999 makes 2450 runs of one row, told as a single range that includes the even rows
    // between.
    std::set<int> told;
    int ranges;  // signals told
  } cases[] = {
      {"every row", [](int) { return true; }, RowSpan(0, kRows - 1), 1},
      {"ten blocks of 250 rows", [](int r) { return r % 500 < 250; }, {}, 10},
      {"every other row past row 100: one range over them all", [](int r) { return r > 100 && r % 2 == 1; },
       RowSpan(101, kRows - 1), 1},
      {"the first and the last row", [](int r) { return r == 0 || r == kRows - 1; }, {0, kRows - 1}, 2},
  };
  // Fills in the expected rows of the second case: 250 rows out of each 500, so 5000 rows hold ten
  // blocks, 0 to 249, 500 to 749 and so on.
  for (int r = 0; r < kRows; ++r) {
    if (r % 500 < 250) cases[1].told.insert(r);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new model for each case, so that no refresh still pending from one case can be told in the
    // next.
    HostListModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    std::vector<int> rows;
    for (int r = 0; r < kRows; ++r) {
      if (c.refreshed(r)) rows.push_back(r);
    }
    // 10000 refreshes through all three ways the monitor has, over the rows in turn.
    for (int k = 0; k < 10000; ++k) {
      // The 10000 refreshes go round the chosen rows, at most 5000 of them, so every chosen row is
      // hit at least twice. With only the first and last row chosen, each is hit 5000 times and
      // must still be told once.
      const int row = rows[static_cast<size_t>(k) % rows.size()];
      if (k % 3 == 0) model.RefreshRow(row);
      if (k % 3 == 1) model.SetRowImage(row, kStateDown);
      if (k % 3 == 2) model.RefreshAddressColumn(row);
    }
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(changed.wait());
    // wait() comes back once a signal has been seen; running the loop again lets any surplus
    // signal arrive, so the exact count below means something.
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), c.ranges);
    EXPECT_EQ(ToldRows(changed), c.told);
  }
}

// Rows removed, moved or sorted are told at once; a refresh still pending goes with
// its row, and never to the row that took its place. Each step ends with a refresh
// of the last row, so that the one timer's signals show what else was pending.
TEST_F(HostListTest, APendingRowRefreshFollowsItsRowThroughDeletesMovesAndSorts) {
  HostListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The names run from "h100" to "h199", all of the same length, so sorting them as text gives the
  // same order as sorting by number.
  for (int i = 0; i < 100; ++i) ASSERT_NE(NewHost("h" + std::to_string(100 + i), 0x0A000000u + i), nullptr);
  model.AppendHostRows(0, 100);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Gives the rows still pending by adding a refresh of the last row, which guarantees that wait()
  // has a signal to catch. Clearing the spy first drops what was told at once by the step under
  // test. The last row is taken out of the result, so a test cannot learn from it whether that row
  // was already pending.
  auto toldAfterLastRow = [&] {
    changed.clear();
    model.RefreshRow(model.rowCount() - 1);
    EXPECT_TRUE(changed.wait());
    QApplication::processEvents();
    std::set<int> told = ToldRows(changed);
    told.erase(model.rowCount() - 1);
    return told;
  };

  // Rows 10 and 11 deleted: row 10's refresh is gone, 20's and 50's move up by two.
  for (int r : {10, 20, 50}) model.RefreshRow(r);
  // Taken before the delete: the host at row 12 moves to row 10, where a refresh was pending for
  // the host now gone. That refresh must not be told for the newcomer.
  const std::string tookItsPlace = HostAtRow(12)->name;
  const RowRange deleted{10, 11};
  EXPECT_EQ(model.DeleteHostRows(std::span<const RowRange>(&deleted, 1)), 2u);
  EXPECT_EQ(HostAtRow(10)->name, tookItsPlace);
  EXPECT_EQ(toldAfterLastRow(), (std::set<int>{18, 48}));

  // The rows at the end deleted with their refreshes; a reset drops every refresh.
  model.RefreshRow(95);
  model.RefreshRow(3);
  // 98 rows are left after the first delete, so 90 to 97 are the last eight. The refresh of row 95
  // goes with them, and row 3 lies before the block and keeps its number.
  const RowRange tail{90, 97};
  model.DeleteHostRows(std::span<const RowRange>(&tail, 1));
  EXPECT_EQ(toldAfterLastRow(), (std::set<int>{3}));
  model.RefreshRow(3);
  model.ReloadRows();
  EXPECT_EQ(toldAfterLastRow(), (std::set<int>{}));

  // A move tells both rows at once and leaves the other refreshes pending.
  model.RefreshRow(5);
  model.RefreshRow(40);
  // Cleared just before the move, so that the signals checked next come from the move alone; no
  // event loop runs in between.
  changed.clear();
  EXPECT_EQ(model.MoveHostUp(5), 4);
  EXPECT_EQ(ToldRows(changed), (std::set<int>{4, 5}));
  EXPECT_EQ(toldAfterLastRow(), (std::set<int>{40}));

  // A sort redraws every row: what was pending is not told for whoever is there now.
  model.RefreshRow(7);
  QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
  // 90 hosts are left, an even number, so turning the sorted order round leaves no host in its
  // place. Row 7's pending refresh would therefore reach a different host if it survived.
  model.SortByColumn(HostListModel::kDescription);
  model.SortByColumn(HostListModel::kDescription);  // descending: every row changes
  EXPECT_EQ(layouts.count(), 2);
  EXPECT_EQ(toldAfterLastRow(), (std::set<int>{}));
}

// Replies to shown rows repaint them once the refresh is told: the viewport gets a
// paint of each updated row, and the picture shows their new counters.
TEST_F(HostListTest, RepliesRepaintTheirShownRows) {
  HostListModel model;
  HostMonitor monitor(0, &model, nullptr);
  model.SetMonitor(&monitor);
  for (int i = 0; i < 40; ++i) ASSERT_NE(NewHost("host " + std::to_string(i), 0xC0000201u + i), nullptr);
  model.ReloadRows();
  HostListView view(&model);
  view.resize(1200, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Lets the paints of the first showing finish before the watch is installed, so that they are
  // not taken for repaints caused by replies.
  QApplication::processEvents();

  // Adds up the region of every paint event, since the rows may be repainted in one event or in
  // several. Returning false passes the event on, so the viewport still paints itself.
  struct PaintWatch : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } watch;
  view.viewport()->installEventFilter(&watch);
  for (int r : {2, 3, 7}) {
    // Five replies for each row, with round trips of 20 to 24 ms, so the sent counter must read 5
    // at the end.
    for (int k = 0; k < 5; ++k) Reply(monitor, *HostAtRow(static_cast<uint32_t>(r)), 20 + k, 60);
  }
  // A row's rectangle runs from its first cell to its last, in the viewport coordinates that the
  // paint regions use too.
  auto rowRect = [&](int r) {
    return view.visualRect(model.index(r, 0)).united(view.visualRect(model.index(r, HostListModel::ColumnCount - 1)));
  };
  // Paints arrive some time after the replies, so the gathered region is polled while the event
  // loop runs. QRegion::contains is true for a rectangle as soon as the two overlap.
  EXPECT_TRUE(test::WaitUntil([&] {
    return watch.painted.contains(rowRect(2)) && watch.painted.contains(rowRect(3)) &&
           watch.painted.contains(rowRect(7));
  }));
  EXPECT_EQ(Cell(model, 7, HostListModel::kSent), "5");
  ASSERT_FALSE(test::SaveShot(&view, "host-list-rows-updating").isEmpty());
}

// Uses a record of its own outside the host table, so it needs no fixture. Microseconds are
// divided by 1000 and padded to three decimals: 46 reads 0.046 and 1234567 reads 1234.567.
TEST(RoundTripToolTip, ShowsTheMicrosecondFiguresInMsWithThreeDecimals) {
  HostRecord h;
  EXPECT_EQ(RoundTripToolTip(h), QString());  // no reply yet: nothing to show
  h.recvCount = 3;
  h.lastRttMicros = 46, h.minRttMicros = 41, h.maxRttMicros = 52, h.avgRttMicros = 47;
  EXPECT_EQ(RoundTripToolTip(h), QStringLiteral("last 0.046 ms; min 0.041, max 0.052, avg 0.047 ms"));
  h.lastRttMicros = 20417, h.minRttMicros = 19988, h.maxRttMicros = 1234567, h.avgRttMicros = 20500;
  EXPECT_EQ(RoundTripToolTip(h), QStringLiteral("last 20.417 ms; min 19.988, max 1234.567, avg 20.500 ms"));
}

// Runs each case through one reused row 0: the table and the model are emptied, the host is set
// up, and UpdateHostState is called only where the case asks for it. The last case's host stays
// listed and serves the suspended check after the loop.
TEST_F(HostListTest, RowsShowTheTextsOfEachKindOfHostTheImageInColumnZeroAndGreyWhenSuspended) {
  struct Case {
    const char* what;
    std::function<void(HostRecord&)> set;
    bool updated;  // UpdateHostState has run
    // One text per column, in column order from the description to the lost rate.
    std::vector<const char*> texts;
  } cases[] = {
      {"by address, with its reverse-resolved name",
       [](HostRecord& h) {
         h.ipAddress = htonl(0xC0000207);  // 192.0.2.7
         h.SetHostName("gw.example.net");
         h.probeResult = kProbeReply;
         h.replyTtl = 64;
         // The cell lists minimum, maximum, average and latest in that order, hence 12, 30, 15,
         // 14.
         h.rttMin = 12, h.rttMax = 30, h.rttAvg = 15, h.rttLast = 14;
         // One of eight requests is unanswered: 1 / 8 gives the 12.50% in the last column.
         h.sentCount = 8, h.recvCount = 7;
       },
       true,
       {"Router 1", "192.0.2.7 / gw.example.net", "Request get reply", "64", "12ms /30ms /15ms /14ms", "8", "7",
        "12.50%"}},
      {"by name, not resolved yet",
       [](HostRecord& h) {
         h.ipAddress = 0;
         // For a host entered by name the cell turns round: the name comes first and the address
         // follows, zero until it is resolved.
         h.byHostName = 1;
         h.SetHostName("mail.example.org");
       },
       true,
       {"Router 1", "mail.example.org / 0.0.0.0", "", "0", "0ms /0ms /0ms /0ms", "0", "0", "0.00%"}},
      {"never answered: just added, no update yet",
       [](HostRecord& h) {
         h.ipAddress = htonl(0x0A000009);
         // The name is known but no update has run, so the address must stand alone and the cells
         // after it must be empty rather than zero.
         h.SetHostName("ten.example.net");
       },
       false,
       {"Router 1", "10.0.0.9", "", "", "", "", "", ""}},
      {"timed out",
       [](HostRecord& h) {
         h.ipAddress = htonl(0xC6336401);
         h.probeResult = kProbeTimedOut;
         h.sentCount = 4;
       },
       true,
       {"Router 1", "198.51.100.1", "Request timed out", "0", "0ms /0ms /0ms /0ms", "4", "0", "100.00%"}},
      {"TTL expired in transit",
       [](HostRecord& h) {
         h.ipAddress = htonl(0xC6336402);
         h.probeResult = kProbeTtlExpired;
         h.replyTtl = 1;
         h.sentCount = 10, h.recvCount = 5;
       },
       true,
       {"Router 1", "198.51.100.2", "TTL expired in transit", "1", "0ms /0ms /0ms /0ms", "10", "5", "50.00%"}},
  };
  HostListModel model;
  // Not handed to the model with SetMonitor; the loop calls UpdateHostState directly, so a case
  // can leave the update out.
  HostMonitor monitor(0, &model, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are emptied so that the next host takes row 0 again, which the AppendHostRows(0,
    // 1) below relies on.
    ClearHosts(0);
    model.RemoveAllRows();
    HostRecord* h = NewHost("Router 1", 0);
    c.set(*h);
    model.AppendHostRows(0, 1);
    if (c.updated) monitor.UpdateHostState(*h);
    for (int col = 0; col < HostListModel::ColumnCount; ++col) {
      EXPECT_EQ(Cell(model, 0, col).toStdString(), c.texts[static_cast<size_t>(col)]) << "column " << col;
      const QVariant image = model.data(model.index(0, col), Qt::DecorationRole);
      if (col == 0) {
        // QIcon has no equality operator, so cache keys are compared. They match only if StateIcon
        // hands out the same shared icon for a state each time.
        EXPECT_EQ(image.value<QIcon>().cacheKey(), StateIcon(h->eventState).cacheKey());
      } else {
        EXPECT_FALSE(image.isValid()) << "column " << col;
      }
      EXPECT_FALSE(model.data(model.index(0, col), Qt::ForegroundRole).isValid());
    }
  }

  // Suspended: every cell in a grey between the palette's text and its background.
  HostRecord* h = HostAtRow(0);
  // Set straight on the record with no call to the model: the colour follows the option as it
  // stands when data() is asked.
  h->options |= kHostOptionSuspended;
  const QColor text = QGuiApplication::palette().color(QPalette::Text);
  const QColor base = QGuiApplication::palette().color(QPalette::Base);
  for (int col = 0; col < HostListModel::ColumnCount; ++col) {
    const QColor grey = model.data(model.index(0, col), Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_NE(grey, text);
    // Taking the lesser and the greater lightness makes the check hold for light and dark palettes
    // alike, whichever of text and background is brighter.
    EXPECT_GT(grey.lightness(), std::min(text.lightness(), base.lightness()));
    EXPECT_LT(grey.lightness(), std::max(text.lightness(), base.lightness()));
  }
  h->options &= ~kHostOptionSuspended;
  EXPECT_FALSE(model.data(model.index(0, 3), Qt::ForegroundRole).isValid());

  // Titles, left-aligned.
  const char* titles[] = {"Description",           "Ip Address / Host Name", "Ping State",    "TTL",
                          "RTT: Min/Max/Aver/Cur", "All send requests",      "All get reply", "Lost rate"};
  for (int col = 0; col < HostListModel::ColumnCount; ++col) {
    EXPECT_EQ(model.headerData(col, Qt::Horizontal).toString(), titles[col]);
    // The value is masked with AlignLeft because the alignment may carry a vertical flag as well.
    EXPECT_EQ(model.headerData(col, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft,
              Qt::AlignLeft);
  }
}

// Widths are measured in the view's own font, so they follow the platform's font size. The first
// column is 20 + 2 = 22 average characters, or 154 pixels at 7 pixels each.
TEST_F(HostListTest, ColumnsAreTheirCharactersPlusTwoAverageCharactersWide) {
  HostListModel model;
  HostListView view(&model);
  const int average = view.fontMetrics().averageCharWidth();
  const int chars[] = {20, 32, 18, 6, 28, 23, 16, 15};
  for (int col = 0; col < HostListModel::ColumnCount; ++col) {
    EXPECT_EQ(view.horizontalHeader()->sectionSize(col), (chars[col] + 2) * average) << col;
  }
  // Qt's built-in sorting stays off, yet a header click sorts, as the script test shows; turning
  // it on would put a second sorter beside the view's own.
  EXPECT_FALSE(view.isSortingEnabled());
  EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
}

// The main window's shortcuts act with the focus in either list: the views take no
// Ctrl+A, Ctrl+C or Delete for themselves.
TEST_F(HostListTest, WindowShortcutsFireWithTheFocusInEitherList) {
  for (int i = 0; i < 5; ++i) NewHost("h" + std::to_string(i), 0x0A000001u + i);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  HostListModel hosts;
  hosts.ReloadRows();
  EventListModel events;
  auto* hostView = new HostListView(&hosts);
  auto* eventView = new EventListView(&events);
  layout->addWidget(hostView);
  layout->addWidget(eventView);
  int clear = 0, add = 0, del = 0;
  // Adds a window-wide action that counts how often it fires. The counter is held by pointer, so
  // it must outlive the window's actions.
  auto addAction = [&](const QKeySequence& key, int* count) {
    auto* a = new QAction(&window);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(a, &QAction::triggered, [count] { ++*count; });
    window.addAction(a);
    return a;
  };
  QAction* ctrlC = addAction(QKeySequence(Qt::CTRL | Qt::Key_C), &clear);
  QAction* ctrlA = addAction(QKeySequence(Qt::CTRL | Qt::Key_A), &add);
  addAction(QKeySequence(Qt::Key_Delete), &del);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(hostView), static_cast<QAbstractItemView*>(eventView)}) {
    view->setFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return view->hasFocus(); }));
    // The counters run on from one view to the next, so each key is measured against its value
    // before; exactly one more means that it fired once and the view did not swallow it.
    const int before[] = {clear, add, del};
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(clear, before[0] + 1);
    EXPECT_EQ(add, before[1] + 1);
    EXPECT_EQ(del, before[2] + 1);
  }

  // Without the window's actions, Ctrl+A still selects nothing: the list has no
  // select-all of its own.
  window.removeAction(ctrlA);
  window.removeAction(ctrlC);
  hostView->setFocus();
  // Starts from an empty selection, so that any selected row afterwards could only come from the
  // key press.
  hostView->clearSelection();
  QTest::keyClick(hostView, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(hostView->SelectedRanges().empty());
  // The selection keys are the list's own.
  hostView->selectionModel()->setCurrentIndex(hosts.index(0, 0), QItemSelectionModel::ClearAndSelect);
  // Row 0 is current and selected, so Shift+Down extends the selection by one row to h0 and h1.
  QTest::keyClick(hostView, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(SelectedNames(*hostView), (std::set<std::string>{"h0", "h1"}));
}

TEST_F(HostListTest, DoubleClickAsksForTheEditAndRightClickOpensTheContextMenu) {
  for (int i = 0; i < 5; ++i) NewHost("h" + std::to_string(i), 0x0A000001u + i);
  HostListModel model;
  model.ReloadRows();
  HostListView view(&model);
  view.resize(800, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  // A double click is a click, then the second press.
  auto doubleClick = [&](const QPoint& at) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  QSignalSpy edits(&view, &HostListView::editRequested);
  // Clicks in column 1 to show that any cell of the row will do; the signal carries the row, 2,
  // and not the column.
  doubleClick(view.visualRect(model.index(2, 1)).center());
  ASSERT_EQ(edits.count(), 1);
  EXPECT_EQ(edits.at(0).at(0).toInt(), 2);
  // Below the last row there is no host to edit.
  doubleClick(QPoint(10, view.viewport()->height() - 5));
  EXPECT_EQ(edits.count(), 1);

  QMenu menu;
  menu.addAction("Property");
  view.SetContextMenu(&menu);
  QWidget* shown = nullptr;
  // Queued before the menu is opened, because the menu holds up sendEvent until it closes. The
  // timer fires in the menu's own event loop, notes which popup is up and closes it; otherwise the
  // test would hang there.
  QTimer::singleShot(0, [&] {
    test::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000);
    shown = QApplication::activePopupWidget();
    if (shown != nullptr) shown->close();
  });
  const QPoint at = view.visualRect(model.index(3, 0)).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &click);
  // Read straight after sendEvent, with no loop run in between, so it also shows that the menu had
  // opened and closed by then.
  EXPECT_EQ(shown, &menu);
  EXPECT_TRUE(click.isAccepted());
}

// Both ways of scrolling are tried from a line edit that holds the focus: a wheel turn over the
// list, and a page step on its scroll bar. Each must move the focus to the list, and the wheel
// must scroll in the same turn.
TEST_F(HostListTest, AScrollTakesTheFocusFirst) {
  // 200 rows are far more than a window 300 pixels high can show, so there is something to scroll.
  for (int i = 0; i < 200; ++i) NewHost("h" + std::to_string(i), 0x0A000001u + i);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit;
  HostListModel model;
  model.ReloadRows();
  auto* view = new HostListView(&model);
  layout->addWidget(edit);
  layout->addWidget(view);
  window.resize(600, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  edit->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return edit->hasFocus(); }));
  const QPoint at = view->viewport()->rect().center();
  // An angle delta of -120 is one notch of a common mouse wheel, turned towards the user, which
  // scrolls down.
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_TRUE(view->hasFocus());
  EXPECT_GT(view->verticalScrollBar()->value(), 0);

  // The wheel has already given the list the focus; it goes back to the line edit so that the
  // second check cannot pass by itself.
  edit->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return edit->hasFocus(); }));
  view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_TRUE(view->hasFocus());
}

// The colour at the middle of the image drawn in a cell.
QColor ImageColour(const QImage& shot, const QRect& cell) {
  // The bounds start inside out, so the first vivid pixel sets all four. If there is none, left
  // stays greater than right and an invalid colour comes back, which callers read as no image.
  int left = cell.right(), right = cell.left(), top = cell.bottom(), bottom = cell.top();
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.hsvSaturation() < 150 || c.value() < 120) continue;  // the image's vivid pixels only
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (left > right) return QColor();
  // This is the centre of the vivid area's bounding box and need not be a vivid pixel itself; for
  // a ring it is the colour inside the ring.
  return shot.pixelColor((left + right) / 2, (top + bottom) / 2);
}

int Hue(const QColor& c) { return c.hsvHue(); }

// Shows one host for each state image and three events, saves the picture, then checks the colours
// found in grabs of the two viewports. The row order of the table below is the order of the rows
// on screen, and later lines address hosts by that number.
TEST_F(HostListTest, ScreenshotOfBothListsShowsEveryStateImageAndTheTitles) {
  struct Row {
    const char* name;
    int32_t state;
    uint8_t result;
  } rows[] = {
      {"gateway (up)", kStateUp, kProbeReply},
      {"new host (changing)", kStateChanging, kProbeNone},
      {"file server (down)", kStateDown, kProbeTimedOut},
      {"half (no state uses it)", 3, kProbeReply},
      {"lossy link (loss rate)", kStateLostRate, kProbeReply},
      {"printer (suspended)", kStateUp, kProbeReply},
  };
  HostListModel hosts;
  HostMonitor monitor(0, &hosts, nullptr);
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    HostRecord* h = NewHost(rows[i].name, 0xC0000201u + i);
    if (i == 1) continue;  // just added: not updated yet
    h->SetHostName("host" + std::to_string(i) + ".example.net");
    h->probeResult = rows[i].result;
    // The replies fall by three a row, so each answering host has other figures: row 4 has 40 - 12
    // = 28 of 40, row 0 all 40. The host that is down has none.
    h->sentCount = 40, h->recvCount = rows[i].state == kStateDown ? 0 : 40 - 3 * i;
    h->replyTtl = rows[i].state == kStateDown ? 0 : 63;
    h->rttMin = 3 + i, h->rttMax = 30 + i, h->rttAvg = 9 + i, h->rttLast = 8 + i;
  }
  hosts.SetMonitor(&monitor);
  hosts.ReloadRows();
  HostRecord* fresh = HostAtRow(1);
  // Emptied after ReloadRows, so that row 1 is pictured like a host before its first update.
  fresh->statsText.clear();
  // Set after ReloadRows, so the images follow the table above and not a state worked out from the
  // counters.
  for (uint32_t i = 0; i < std::size(rows); ++i) HostAtRow(i)->eventState = rows[i].state;
  HostAtRow(5)->options |= kHostOptionSuspended;

  EventListModel events;
  EventNotifier notifier({}, &events);
  // A fixed clock makes the times in the saved picture the same on every run.
  notifier.SetClock([] { return std::time_t{1797500410}; });
  notifier.AddEvent(*HostAtRow(2));
  notifier.AddEvent(*HostAtRow(0));
  notifier.AddEvent(*HostAtRow(4));

  QSplitter window(Qt::Vertical);
  auto* hostView = new HostListView(&hosts);
  auto* eventView = new EventListView(&events);
  window.addWidget(hostView);
  window.addWidget(eventView);
  window.resize(1400, 420);
  window.setSizes({280, 140});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A selected row's highlight may itself be vivid enough to be taken for part of an image, so the
  // selected row must be one whose colour is not checked below; row 3 is not.
  hostView->selectRow(3);
  QApplication::processEvents();
  ASSERT_FALSE(test::SaveShot(&window, "host-and-event-lists").isEmpty());

  EXPECT_EQ(hostView->model()->headerData(0, Qt::Horizontal).toString(), "Description");
  EXPECT_EQ(eventView->model()->headerData(3, Qt::Horizontal).toString(), "Time");
  // The viewport is grabbed rather than the whole view, because visualRect counts from the
  // viewport's corner, below the header.
  const QImage hostShot = hostView->viewport()->grab().toImage();
  auto stateColour = [&](int row) {
    QRect cell = hostView->visualRect(hosts.index(row, 0));
    // Keeps the search to the 40 pixels at the left end of the cell, where the image is.
    cell.setWidth(std::min(cell.width(), 40));
    return ImageColour(hostShot, cell);
  };
  // Hues: red about 0, yellow about 50, green about 130.
  auto isRed = [](const QColor& c) { return c.isValid() && (Hue(c) < 15 || Hue(c) > 345); };
  auto isYellow = [](const QColor& c) { return c.isValid() && Hue(c) >= 35 && Hue(c) <= 60; };
  auto isGreen = [](const QColor& c) { return c.isValid() && Hue(c) >= 100 && Hue(c) <= 150; };
  EXPECT_TRUE(isGreen(stateColour(0))) << stateColour(0).name().toStdString();
  EXPECT_TRUE(isYellow(stateColour(1))) << stateColour(1).name().toStdString();
  EXPECT_TRUE(isRed(stateColour(2))) << stateColour(2).name().toStdString();
  EXPECT_TRUE(isYellow(stateColour(4))) << "the ring's centre: " << stateColour(4).name().toStdString();
  // A suspended host keeps its state image in full colour; only its text turns grey.
  EXPECT_TRUE(isGreen(stateColour(5))) << stateColour(5).name().toStdString();
  // Column 1 carries no image.
  QRect address = hostView->visualRect(hosts.index(0, 1));
  address.setWidth(40);
  // The text in this strip is not vivid, so an invalid colour means that no image was drawn.
  EXPECT_FALSE(ImageColour(hostShot, address).isValid());

  const QImage eventShot = eventView->viewport()->grab().toImage();
  auto eventColour = [&](int row) {
    QRect cell = eventView->visualRect(events.index(row, 0));
    cell.setWidth(std::min(cell.width(), 40));
    return ImageColour(eventShot, cell);
  };
  // The events came from rows 2, 0 and 4: down, up and loss rate. The loss rate event is red at
  // its centre, unlike the same state in the host list, where the centre is yellow.
  EXPECT_TRUE(isRed(eventColour(0)));
  EXPECT_TRUE(isGreen(eventColour(1)));
  EXPECT_TRUE(isRed(eventColour(2)));
}

}  // namespace
}  // namespace hw
