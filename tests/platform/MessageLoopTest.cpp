/*
 * Checks how work passes between threads: through StdMessageLoop, ThreadMessageQueue and
 * AutoResetEvent. Send waits for the handler's result, so from another thread it needs the loop's
 * thread to pump, while Post only queues. The thread running the test acts as the loop's thread,
 * and helper threads send or signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/AutoResetEvent.h"
#include "platform/StdMessageLoop.h"
#include "platform/ThreadMessageQueue.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

class Doubler : public MessageHandler {
 public:
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    ran.fetch_add(1);
    lastThread = std::this_thread::get_id();
    if (message == 2) std::this_thread::sleep_for(200ms);
    // The two arguments weigh differently, so swapped ones show: 20 and 2 give 42, but 2 and 20
    // would give 24.
    return static_cast<LRESULT>(wParam) * 2 + lParam;
  }
  std::atomic<int> ran{0};
  std::thread::id lastThread;
};

TEST(StdMessageLoop, SendFromAnotherThreadRunsOnTheLoopThreadAndReturnsTheResult) {
  Doubler handler;
  StdMessageLoop loop(&handler);
  LRESULT result = 0;
  std::thread sender([&] { result = loop.Send(1, 20, 2); });
  while (handler.ran.load() == 0) loop.Pump(10);
  // result is a plain variable; the join makes the sender's write visible before it is read.
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handler.lastThread, std::this_thread::get_id());
}

TEST(StdMessageLoop, SendOnTheLoopThreadRunsAtOnce) {
  Doubler handler;
  StdMessageLoop loop(&handler);
  // Nobody pumps here, so a Send that queued its message would never return.
  EXPECT_EQ(loop.Send(1, 5, 0), 10);
  EXPECT_EQ(handler.ran.load(), 1);
}

TEST(StdMessageLoop, ClosingReleasesAWaitingSenderWithMinusOne) {
  Doubler handler;
  StdMessageLoop loop(&handler);
  std::atomic<LRESULT> result{0};
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    result = loop.Send(1, 1, 0);  // nobody pumps: the sender waits
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  // Has to come before the join, which would otherwise wait forever for the blocked sender.
  loop.MarkClosing();
  sender.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(handler.ran.load(), 0);
  // After closing: Send returns -1 at once and posts are dropped.
  std::thread late([&] { result = loop.Send(1, 1, 0); });
  late.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_FALSE(loop.Post(1, 1, 0));
}

TEST(StdMessageLoop, PostNeverBlocksAndRunsInOrder) {
  struct Recorder : MessageHandler {
    std::vector<WPARAM> seen;
    LRESULT HandleMessage(uint32_t, WPARAM w, LPARAM) override {
      seen.push_back(w);
      return 0;
    }
  } rec;
  StdMessageLoop loop(&rec);
  for (WPARAM i = 0; i < 1000; ++i) EXPECT_TRUE(loop.Post(7, i, 0));
  EXPECT_EQ(loop.Pump(), 1000);
  // Stops the test on a wrong count, before the loop below could index past the end.
  ASSERT_EQ(rec.seen.size(), 1000u);
  for (WPARAM i = 0; i < 1000; ++i) EXPECT_EQ(rec.seen[i], i);
}

TEST(ThreadMessageQueue, TimedWaitTimesOutAndDeliversInOrder) {
  ThreadMessageQueue q;
  ThreadMessage m;
  EXPECT_FALSE(q.Get(m, 20));
  q.Post(WM_TIMER, 0, 1);
  q.Post(WM_QUIT, 0, 1);
  // A timeout of 0 is enough for a message that is already queued.
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.message, WM_TIMER);
  ASSERT_TRUE(q.Get(m, kInfinite));
  EXPECT_EQ(m.message, WM_QUIT);
}

TEST(AutoResetEvent, ASignalWakesOneWaitAndResets) {
  // Starts signalled: the first Wait uses the signal up, so the second runs into its timeout.
  AutoResetEvent ev(true);
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(10));
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ev.Set();
  });
  EXPECT_TRUE(ev.Wait(5000));
  t.join();
}

}  // namespace
}  // namespace hw
