#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/WorkerThread.h"
#include "notify/MessageBoxWorker.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtUserMessages.h"

namespace hw {
namespace {

// The event box that is showing, or null.
QMessageBox* ShownBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// A worker thread that asks for one box and notes when it returns.
class BoxWorker {
 public:
  BoxWorker(QtUserMessages& messages, std::string caption, std::string text)
      : thread_([this, &messages, caption, text] {
          messages.ShowMessageBox(caption, text);
          returned = true;
        }) {}
  ~BoxWorker() { thread_.join(); }
  std::atomic<bool> returned{false};

 private:
  std::thread thread_;
};

TEST(QtUserMessages, AWorkerWaitsUntilTheUserClosesTheBox) {
  QtUserMessages messages;
  BoxWorker worker(messages, "point is down", "192.0.2.7");
  ASSERT_TRUE(test::WaitUntil([] { return ShownBox() != nullptr; }));
  QMessageBox* box = ShownBox();
  EXPECT_EQ(box->windowTitle(), "point is down");
  EXPECT_EQ(box->text(), "192.0.2.7");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
  EXPECT_EQ(box->parentWidget(), nullptr);  // no owner: the main window stays usable
  EXPECT_FALSE(box->isModal());

  test::WaitUntil([] { return false; }, 200);
  EXPECT_FALSE(worker.returned);  // still waiting for the user
  box->buttons().front()->click();
  EXPECT_TRUE(test::WaitUntil([&] { return worker.returned.load(); }));

  // Asked on the window thread itself, the box runs its own loop until it is closed.
  bool clicked = false;
  QTimer::singleShot(0, [&] {
    test::WaitUntil([] { return ShownBox() != nullptr; });
    if (QMessageBox* b = ShownBox()) {
      clicked = true;
      b->buttons().front()->click();
    }
  });
  messages.ShowMessageBox("point is up", "192.0.2.7");
  EXPECT_TRUE(clicked);
}

TEST(QtUserMessages, ClosingLetsABlockedWorkerGoAndEveryLaterBoxReturnsAtOnce) {
  QtUserMessages messages;
  {
    BoxWorker worker(messages, "point is down", "<b>192.0.2.7</b>");
    ASSERT_TRUE(test::WaitUntil([] { return ShownBox() != nullptr; }));
    EXPECT_EQ(ShownBox()->text(), "<b>192.0.2.7</b>");  // shown as it is, never as markup
    EXPECT_FALSE(worker.returned);
    messages.MarkClosing();
    EXPECT_TRUE(test::WaitUntil([&] { return worker.returned.load(); }, 2000));
    EXPECT_TRUE(test::WaitUntil([] { return ShownBox() == nullptr; }));  // the open box went too
  }
  EXPECT_TRUE(messages.IsClosing());
  BoxWorker later(messages, "point is up", "192.0.2.7");
  EXPECT_TRUE(test::WaitUntil([&] { return later.returned.load(); }, 2000));
  QApplication::processEvents();
  EXPECT_EQ(ShownBox(), nullptr);
}

// The real message box worker with a box open: once closing has begun, its Join ends
// without waiting for the user (and well before Join gives up on it).
TEST(QtUserMessages, TheMessageBoxWorkerEndsWhileItsBoxIsOpen) {
  QtUserMessages messages;
  CMessageBoxWorker worker(&messages);
  worker.Resume();
  ASSERT_EQ(worker.PushMessageBox(nullptr, "point is down", "192.0.2.7"), 0);
  ASSERT_EQ(worker.PushMessageBox(nullptr, "point is down", "192.0.2.8"), 0);
  ASSERT_TRUE(test::WaitUntil([] { return ShownBox() != nullptr; }));
  worker.Stop();
  messages.MarkClosing();
  JoinResult joined = kJoinDetached;
  std::thread joiner([&] { joined = worker.Join(); });
  test::WaitUntil([&] { return false; }, 100);  // the window thread goes on meanwhile
  joiner.join();
  EXPECT_EQ(joined, kJoinEnded);
  QApplication::processEvents();
  EXPECT_EQ(ShownBox(), nullptr);  // the second request never showed
}

// The visible boxes of the box bound: the event boxes, and the box of the events not shown.
struct ShownBoxes {
  std::vector<QMessageBox*> events;
  std::vector<QMessageBox*> more;
};
ShownBoxes VisibleBoxes() {
  ShownBoxes shown;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || !box->isVisible()) continue;
    (box->text().endsWith(" more events: see the event list") ? shown.more : shown.events).push_back(box);
  }
  return shown;
}

// A storm of 5000 events on the desktop: at most twenty boxes are open, and one more box
// counts the rest; a box the user closes makes room for the next event, and the count
// starts again in a new box once its box was closed.
TEST(QtUserMessages, AStormOfEventsOpensTwentyBoxesAndOneThatCountsTheRest) {
  QtUserMessages messages;
  auto worker = std::make_unique<CMessageBoxWorker>(nullptr, &messages);
  worker->Resume();
  for (int i = 0; i < 5000; ++i) worker->PushMessageBox(nullptr, "point is down", "10.0.0." + std::to_string(i % 250));
  const auto counted = [](const ShownBoxes& b) {
    return b.more.size() == 1 ? b.more[0]->text().split(' ').front().toInt() : -1;
  };
  // Every event is in a box or in the count.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        ShownBoxes b = VisibleBoxes();
        return counted(b) + static_cast<int>(b.events.size()) == 5000;
      },
      20000));
  ShownBoxes b = VisibleBoxes();
  EXPECT_LE(b.events.size(), 20u);
  EXPECT_GE(b.events.size(), 15u);
  EXPECT_EQ(messages.OpenEventBoxCount(), static_cast<int>(b.events.size()));
  EXPECT_EQ(b.events[0]->windowTitle(), "point is down");
  EXPECT_FALSE(b.more[0]->isModal());

  // A picture of the desktop: the boxes cascaded as a window manager would place them.
  {
    QWidget desktop;
    desktop.resize(900, 700);
    desktop.setStyleSheet("background: #3a6ea5");
    int offset = 0;
    for (QMessageBox* box : b.events) {
      auto* shot = new QLabel(&desktop);
      shot->setPixmap(box->grab());
      shot->move(20 + offset, 20 + offset);
      offset += 18;
    }
    auto* moreShot = new QLabel(&desktop);
    moreShot->setPixmap(b.more[0]->grab());
    moreShot->move(480, 40);
    desktop.show();
    EXPECT_FALSE(test::SaveShot(&desktop, "event-box-bound").isEmpty());
  }

  // Three closed boxes make room for three of five new events; the count takes the two
  // others, in the same box.
  const int before = counted(b);
  const size_t open = b.events.size();
  for (int i = 0; i < 3; ++i) b.events[i]->buttons().front()->click();
  ASSERT_TRUE(test::WaitUntil([&] { return messages.OpenEventBoxCount() == static_cast<int>(open) - 3; }));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(worker->PushMessageBox(nullptr, "point is up", "10.0.1.1"), 0);
  const size_t added = std::min<size_t>(5, 20 - (open - 3));
  ASSERT_TRUE(test::WaitUntil([&] {
    ShownBoxes now = VisibleBoxes();
    return now.events.size() == open - 3 + added && counted(now) == before + static_cast<int>(5 - added);
  }));
  EXPECT_EQ(VisibleBoxes().more.size(), 1u);

  // The user closes the count: the next event past the bound opens it anew, from 1.
  for (size_t i = VisibleBoxes().events.size(); i < 20; ++i) worker->PushMessageBox(nullptr, "point is up", "10.0.1.2");
  ASSERT_TRUE(test::WaitUntil([&] { return VisibleBoxes().events.size() == 20; }));
  VisibleBoxes().more[0]->buttons().front()->click();
  ASSERT_TRUE(test::WaitUntil([&] { return VisibleBoxes().more.empty(); }));
  ASSERT_EQ(worker->PushMessageBox(nullptr, "point is up", "10.0.1.3"), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return counted(VisibleBoxes()) == 1; }));

  // A box closed after its worker went tells nobody.
  worker->Stop();
  EXPECT_EQ(worker->Join(), kJoinEnded);
  worker.reset();
  VisibleBoxes().events[0]->buttons().front()->click();
  QApplication::processEvents();
}

TEST(QtUserMessages, AFailureBoxBelongsToTheCurrentOwner) {
  struct Case {
    const char* what;
    bool hasOwner;
    bool ownerShown;
    bool ownerDeleted;
    bool expectOwned;
  } cases[] = {
      {"a shown owner", true, true, false, true},
      {"a hidden owner (the main window in the tray)", true, false, false, false},
      {"an owner that went away", true, true, true, false},
      {"no owner (start-up)", false, false, false, false},
  };
  QtUserMessages messages;
  messages.MarkClosing();  // failures are still shown while closing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = std::make_unique<QDialog>();
    if (c.ownerShown) owner->show();
    messages.SetOwner(c.hasOwner ? owner.get() : nullptr);
    QWidget* expected = c.expectOwned ? owner.get() : nullptr;
    if (c.ownerDeleted) owner.reset();
    bool seen = false;
    test::WhenModalShows([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ(box->parentWidget(), expected);
      EXPECT_EQ(box->windowTitle(), QtUserMessages::Caption());
      EXPECT_EQ(box->text(), "OPEN log file of   /no/such/dir/x.log   failed!");
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      EXPECT_EQ(box->buttons().size(), 1);
      box->buttons().front()->click();
    });
    messages.ReportError("OPEN log file of   /no/such/dir/x.log   failed!");
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace hw
