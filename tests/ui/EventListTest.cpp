/*
 * Checks the event list from the model up to the widget the user sees. Rows come either from the
 * Event helper, straight into EventListModel, or from an EventNotifier that builds them from a
 * host record. The tests then read them back through the model's data, or drive an EventListView
 * on top of it with a context menu event, key presses and scrolling. The tests with a shown view
 * depend on the event loop, so they wait for a state before they check it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <string>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostRecord.h"
#include "notify/EventNotifier.h"
#include "notify/Macros.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/lists/EventListModel.h"
#include "ui/lists/EventListView.h"
#include "ui/lists/StateImages.h"

namespace hw {
namespace {

EventRow Event(int n, int image = 1) {
  EventRow row;
  row.image = image;
  row.eventText = image == 0 ? "point is up" : "point is down";
  row.description = "host " + std::to_string(n);
  row.address = "10.0.0." + std::to_string(n % 250) + "    ";
  row.time = "Thursday, December 17, 2026  10:40:" + std::to_string(10 + n % 50);
  return row;
}

QString Cell(const QAbstractItemModel& m, int row, int column, int role = Qt::DisplayRole) {
  return m.data(m.index(row, column), role).toString();
}

TEST(EventList, StaysConsistentUnderTheModelTesterThroughAppendsTheCapAndClear) {
  EventListModel model(nullptr, 20);
  // Attached while the model is empty, so it follows every later row change; in Fatal mode a
  // broken model rule aborts the whole test program.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EventListView view(&model);

  for (int i = 0; i < 20; ++i) model.AppendEvent(Event(i, i % 2));
  EXPECT_EQ(model.rowCount(), 20);
  EXPECT_FALSE(model.HasNotice());
  EXPECT_EQ(Cell(model, 19, EventListModel::kDescription), "host 19");  // appended at the bottom

  // Full: the oldest tenth goes at once and a notice row at the top says so.
  model.AppendEvent(Event(20));
  // The 21st event meets a cap of 20: a tenth, hosts 0 and 1, is dropped, which leaves 18, and the
  // new one makes 19. The notice row brings the row count back to 20.
  EXPECT_TRUE(model.HasNotice());
  EXPECT_EQ(model.droppedCount(), 2u);
  EXPECT_EQ(model.eventCount(), 19);
  EXPECT_EQ(model.rowCount(), 20);
  EXPECT_EQ(Cell(model, 0, EventListModel::kEvent), "Earlier events removed");
  EXPECT_EQ(Cell(model, 0, EventListModel::kDescription), "2 older events are no longer listed");
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
  EXPECT_EQ(Cell(model, 1, EventListModel::kDescription), "host 2");
  EXPECT_EQ(Cell(model, 19, EventListModel::kDescription), "host 20");
  for (int i = 21; i < 45; ++i) model.AppendEvent(Event(i));
  EXPECT_LE(model.eventCount(), 20);
  // Events 0 to 44 were appended, so listed and dropped ones must add up to 45, however many times
  // the list was trimmed.
  EXPECT_EQ(model.droppedCount() + static_cast<uint64_t>(model.eventCount()), 45u);
  EXPECT_EQ(Cell(model, model.rowCount() - 1, EventListModel::kDescription), "host 44");
  EXPECT_EQ(Cell(model, 0, EventListModel::kDescription),
            QString("%1 older events are no longer listed").arg(model.droppedCount()));

  // Clear Event List removes every row, the notice too.
  model.ClearEvents();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.HasNotice());
  // One row and not two: the earlier drops no longer bring up a notice.
  model.AppendEvent(Event(1));
  EXPECT_EQ(model.rowCount(), 1);
}

TEST(EventList, RowsComeFromTheEventAsAddEventMakesIt) {
  test::HostTableScope scope;
  HostRecord* host = AppendHost();
  host->name = "Router 1";
  host->ipAddress = htonl(0xC0A80001);  // 192.168.0.1
  EventListModel model;
  EventNotifier notifier({}, &model);
  const std::time_t when = 1797000000;
  // A fixed clock makes the time column predictable, so it can be compared with FormatNow of the
  // same value.
  notifier.SetClock([when] { return when; });

  // The what text only labels a failure; the expected event text comes from EventName.
  struct Case {
    int32_t state;
    const char* what;
    int image;
  } cases[] = {
      {kStateDown, "point is down", 1},
      {kStateUp, "point is up", 0},
      {kStateLostRate, "loss rate over the threshold", 1},
  };
  for (const Case& c : cases) {
    host->eventState = c.state;
    notifier.AddEvent(*host);
    const int row = model.rowCount() - 1;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cell(model, row, EventListModel::kEvent).toStdString(), EventName(c.state));
    EXPECT_EQ(Cell(model, row, EventListModel::kDescription), "Router 1");
    EXPECT_EQ(Cell(model, row, EventListModel::kAddress), "192.168.0.1    ");
    EXPECT_EQ(Cell(model, row, EventListModel::kTime).toStdString(), FormatNow(when));
    // QIcon has no equality operator; equal cache keys show that both are copies of the same icon.
    EXPECT_EQ(model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>().cacheKey(),
              EventIcon(c.image).cacheKey());
    for (int col = 1; col < EventListModel::ColumnCount; ++col) {
      EXPECT_FALSE(model.data(model.index(row, col), Qt::DecorationRole).isValid()) << col;
    }
  }

  EventListView view(&model);
  const int average = view.fontMetrics().averageCharWidth();
  const int chars[] = {30, 30, 40, 50};
  const char* titles[] = {"Event", "Description", "Ip Address / Host Name", "Time"};
  for (int col = 0; col < EventListModel::ColumnCount; ++col) {
    // Widths follow the view's font: at an average of 7 pixels the first column is (30 + 2) * 7 =
    // 224.
    EXPECT_EQ(view.horizontalHeader()->sectionSize(col), (chars[col] + 2) * average) << col;
    EXPECT_EQ(model.headerData(col, Qt::Horizontal).toString(), titles[col]);
  }
  EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(EventList, TheMainWindowsMenuOpensOnARightClickAndClearsTheList) {
  EventListModel model;
  for (int i = 0; i < 5; ++i) model.AppendEvent(Event(i));
  EventListView view(&model);
  view.resize(800, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  QMenu menu;
  QAction* clear = menu.addAction("&Clear Event List \tCtrl+C");
  QObject::connect(clear, &QAction::triggered, &model, &EventListModel::ClearEvents);
  view.SetContextMenu(&menu);
  QWidget* shown = nullptr;
  // Must be queued before the click is sent: the menu is handled while sendEvent is still running,
  // and this callback picks the entry that closes it. If no popup appears, shown stays null and
  // the check below fails.
  QTimer::singleShot(0, [&] {
    test::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2000);
    shown = QApplication::activePopupWidget();
    if (auto* popup = qobject_cast<QMenu*>(shown)) {
      popup->setActiveAction(popup->actions().front());
      QTest::keyClick(popup, Qt::Key_Return);
    }
  });
  const QPoint at = view.visualRect(model.index(1, 1)).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
  // Sent to the viewport, because the position was computed in its coordinates.
  QApplication::sendEvent(view.viewport(), &click);
  EXPECT_EQ(shown, &menu);
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(EventList, NewEventsScrollIntoViewUnlessTheUserScrolledUp) {
  EventListModel model;
  EventListView view(&model);
  view.resize(600, 150);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QScrollBar* bar = view.verticalScrollBar();

  for (int i = 0; i < 40; ++i) model.AppendEvent(Event(i));
  // The maximum must be above zero first, since before the layout is done 0 == 0 would pass
  // without any scrolling.
  ASSERT_TRUE(test::WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

  bar->setValue(0);
  model.AppendEvent(Event(40));
  // Gives a delayed scroll the chance to happen, also one queued during the first pass; without
  // this the check could pass too early.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace hw
