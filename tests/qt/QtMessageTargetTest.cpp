#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "qt/QtMessageTarget.h"

namespace hw {
namespace {

// Counts the events Qt queues while others are waiting for the same receiver (Qt asks
// the application whether to merge each of them), so that a test knows when a Send
// from another thread has reached the queue.
class CountingApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  std::atomic<int> queued{0};

 protected:
  bool compressEvent(QEvent* event, QObject* receiver, QPostEventList* events) override {
    queued.fetch_add(1);
    return QCoreApplication::compressEvent(event, receiver, events);
  }
};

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
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new CountingApplication(argc, argv);
  }
};

TEST_F(QtMessageTargetTest, SendFromAWorkerRunsOnTheLoopThread) {
  Adder handler;
  QtMessageTarget target(&handler);
  LRESULT result = 0;
  std::thread worker([&] {
    result = target.Send(1, 40, 2);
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

TEST_F(QtMessageTargetTest, SentMessageRunsBeforeTheQueuedPostedOnes) {
  auto* app = dynamic_cast<CountingApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  struct Recorder : MessageHandler {
    std::vector<uint32_t> seen;
    LRESULT HandleMessage(uint32_t message, WPARAM, LPARAM) override {
      seen.push_back(message);
      return 5;
    }
  } rec;
  QtMessageTarget target(&rec);
  for (WPARAM i = 0; i < 1000; ++i) target.Post(7, i, 0);
  const int queued = app->queued.load();
  std::atomic<LRESULT> result{0};
  std::thread sender([&] { result = target.Send(8, 0, 0); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app->queued.load() == queued && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (result.load() == 0 && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents();
  target.MarkClosing();  // a lost Send must not hang the test
  sender.join();
  EXPECT_EQ(result.load(), 5);
  ASSERT_EQ(rec.seen.size(), 1001u);
  // A worker blocked in Send waits for its handler, not for every reply posted before.
  EXPECT_EQ(rec.seen.front(), 8u);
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
