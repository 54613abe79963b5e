#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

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
