/*
 * Checks that messages given to a QtMessageTarget on a worker thread run on the thread that turns
 * the Qt event loop, here the test's own. Send blocks its caller until the handler's result is
 * back, Post only queues, and MarkClosing ends a waiting Send with -1 and makes a later Post
 * return false. The fixture creates the application object once for the suite, and the tests
 * decide when its loop turns.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ui/QtMessageTarget.h"

namespace hw {
namespace {

struct Adder : MessageHandler {
  std::atomic<int> ran{0};
  std::thread::id thread;
  LRESULT HandleMessage(uint32_t, WPARAM w, LPARAM l) override {
    ran.fetch_add(1);
    thread = std::this_thread::get_id();
    return static_cast<LRESULT>(w) + l;
  }
};

class QtMessageTargetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps a reference to argc and argv for its whole life, so they must outlive
    // this function.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }
};

TEST_F(QtMessageTargetTest, SendFromAWorkerRunsOnTheLoopThread) {
  Adder handler;
  QtMessageTarget target(&handler);
  LRESULT result = 0;
  std::thread worker([&] {
    result = target.Send(1, 40, 2);
    // Queued after Send has returned, so the loop cannot quit before the result is stored.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handler.thread, std::this_thread::get_id());
}

TEST_F(QtMessageTargetTest, PostedMessagesRunInOrderOnTheLoop) {
  struct Recorder : MessageHandler {
    std::vector<WPARAM> seen;
    LRESULT HandleMessage(uint32_t, WPARAM w, LPARAM) override {
      seen.push_back(w);
      return 0;
    }
  } rec;
  QtMessageTarget target(&rec);
  std::thread worker([&] {
    for (WPARAM i = 0; i < 500; ++i) target.Post(7, i, 0);
  });
  worker.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(rec.seen.size(), 500u);
  for (WPARAM i = 0; i < 500; ++i) EXPECT_EQ(rec.seen[i], i);
}

TEST_F(QtMessageTargetTest, ClosingReleasesAWaitingSender) {
  Adder handler;
  QtMessageTarget target(&handler);
  std::atomic<LRESULT> result{0};
  std::thread worker([&] { result = target.Send(1, 1, 1); });  // the loop does not run
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  target.MarkClosing();
  worker.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_FALSE(target.Post(1, 0, 0));
  QCoreApplication::processEvents();  // the stale event may still run: harmless
}

}  // namespace
}  // namespace hw
