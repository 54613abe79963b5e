#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/WorkerThread.h"
#include "platform/StdMessageLoop.h"

namespace hw {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits (generously) until pred holds; a slow machine only makes this take longer.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records when each Work began and ended; the first Work may wait on a gate.
template <typename Base>
class Recorder : public Base {
 public:
  void Work() override {
    auto begin = Clock::now();
    {
      std::unique_lock lock(m);
      if (runs.empty() && holdFirst) cv.wait(lock, [this] { return !holdFirst; });
    }
    if (advanceTickBy != 0) TickClock::Advance(advanceTickBy);
    std::lock_guard lock(m);
    runs.push_back({begin, Clock::now()});
    count.fetch_add(1);
  }
  void Release() {
    {
      std::lock_guard lock(m);
      holdFirst = false;
    }
    cv.notify_all();
  }
  struct Run {
    Clock::time_point begin, end;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Run> runs;
  std::atomic<int> count{0};
  bool holdFirst = false;
  uint32_t advanceTickBy = 0;
};

class WorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { TickClock::UseSystem(); }
};

TEST_F(WorkerTest, EventWorkerRunsAtOnceThenPeriodAfterTheEndOfTheLastRun) {
  Recorder<CEventWorker> w;
  w.SetPeriod(150);
  auto resumed = Clock::now();
  w.Resume();
  ASSERT_TRUE(Eventually([&] { return w.count.load() >= 3; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
  std::lock_guard lock(w.m);
  EXPECT_LT(w.runs[0].begin - resumed, 2s);  // no period before the first run
  for (size_t i = 1; i < w.runs.size(); ++i) {
    EXPECT_GE(w.runs[i].begin - w.runs[i - 1].end, 140ms) << "run " << i;
  }
}

TEST_F(WorkerTest, NothingRunsBeforeResumeAndJoinWithoutThreadReturnsZero) {
  Recorder<CMessageWorker> w;
  w.Wake();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(w.count.load(), 0);
  EXPECT_EQ(w.Join(), kJoinNoThread);
}

TEST_F(WorkerTest, WakesDuringWorkGiveOneFurtherRunEach) {
  Recorder<CMessageWorker> w;  // period 0: runs only when woken
  w.holdFirst = true;
  w.Resume();
  w.Wake();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(w.m);
    return true;
  }));
  // Wait until the first Work is running (it blocks on the gate), then wake three times.
  std::this_thread::sleep_for(20ms);
  w.Wake();
  w.Wake();
  w.Wake();
  w.Release();
  ASSERT_TRUE(Eventually([&] { return w.count.load() >= 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(w.count.load(), 4);
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

TEST_F(WorkerTest, StopEndsAWaitAtOnce) {
  Recorder<CMessageWorker> idle;  // waits for a message without end
  Recorder<CEventWorker> hourly;  // waits an hour after its first run
  hourly.SetPeriod(3600000);
  idle.Resume();
  hourly.Resume();
  ASSERT_TRUE(Eventually([&] { return hourly.count.load() == 1; }));
  auto t0 = Clock::now();
  idle.Stop();
  hourly.Stop();
  EXPECT_EQ(idle.Join(), kJoinEnded);
  EXPECT_EQ(hourly.Join(), kJoinEnded);
  EXPECT_LT(Clock::now() - t0, 2500ms);  // well inside Join's own limit
  EXPECT_EQ(idle.count.load(), 0);
}

// With the tick clock frozen, Work itself moves time past the period: the next run
// must start without any wait, although a wait would last ten minutes. (An event
// worker counts its period from the end of a run instead, which a test below shows.)
TEST_F(WorkerTest, WorkLongerThanThePeriodStartsTheNextRunAtOnce) {
  TickClock::Freeze(0xFFFFF000u);  // also crosses the wrap
  Recorder<CMessageWorker> w;
  w.SetPeriod(600000);
  w.advanceTickBy = 700000;
  w.Resume();
  EXPECT_TRUE(Eventually([&] { return w.count.load() >= 5; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

TEST_F(WorkerTest, MessageWorkerWithPeriodWaitsThenWakeCutsTheWaitShort) {
  Recorder<CMessageWorker> w;
  w.SetPeriod(3600000);
  w.Resume();
  ASSERT_TRUE(Eventually([&] { return w.count.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.count.load(), 1);  // the hour-long timer holds the next run
  w.Wake();
  EXPECT_TRUE(Eventually([&] { return w.count.load() == 2; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

// A message the loop does not know is dropped; it must not start the wait anew.
TEST_F(WorkerTest, DroppedMessagesDoNotStretchTheTimedWait) {
  TickClock::Freeze(5000);
  Recorder<CMessageWorker> w;
  w.SetPeriod(3600000);
  w.Resume();
  ASSERT_TRUE(Eventually([&] { return w.count.load() == 1; }));
  TickClock::Advance(1800000);  // half the hour
  w.PostThreadMessage(0x400, 0, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.count.load(), 1);
  TickClock::Advance(1800000);  // the hour is over when the next one comes
  w.PostThreadMessage(0x400, 0, 0);
  EXPECT_TRUE(Eventually([&] { return w.count.load() == 2; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

// Every Work takes 200 of the period's 300 ms of the frozen tick clock: the next run is
// due 300 ms after the end of the last one, not after its start.
TEST_F(WorkerTest, EventWorkerCountsItsPeriodFromTheEndOfALongWork) {
  TickClock::Freeze(1000);
  Recorder<CEventWorker> w;
  w.SetPeriod(300);
  w.advanceTickBy = 200;
  w.Resume();
  ASSERT_TRUE(Eventually([&] { return w.count.load() == 1 && w.lastRunTick.load() != 0; }));
  TickClock::Advance(299);             // 499 ms after the start of the run, 299 after its end
  std::this_thread::sleep_for(400ms);  // longer than any wait the worker takes meanwhile
  EXPECT_EQ(w.count.load(), 1);
  TickClock::Advance(1);
  EXPECT_TRUE(Eventually([&] { return w.count.load() == 2; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

TEST_F(WorkerTest, EventWorkerKeepsAWakeThatCameDuringWork) {
  Recorder<CEventWorker> w;
  w.SetPeriod(3600000);
  w.holdFirst = true;
  w.Resume();
  std::this_thread::sleep_for(20ms);  // the first Work now waits on the gate
  w.Wake();
  w.Release();
  EXPECT_TRUE(Eventually([&] { return w.count.load() == 2; }));  // not an hour later
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

TEST_F(WorkerTest, PausedEventWorkerWaitsUntilWokenOrUnpaused) {
  Recorder<CEventWorker> w;
  w.SetPeriod(20);
  w.Pause(true);
  w.Resume();
  ASSERT_TRUE(Eventually([&] { return w.count.load() == 1; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(w.count.load(), 1);
  w.Wake();
  ASSERT_TRUE(Eventually([&] { return w.count.load() == 2; }));
  w.Pause(false);
  EXPECT_TRUE(Eventually([&] { return w.count.load() >= 4; }));
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
}

class Stuck : public CWorkerThread {
 public:
  int Run() override {
    while (!release.load()) std::this_thread::sleep_for(5ms);
    done.store(true);
    return 0;
  }
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
};

TEST_F(WorkerTest, JoinGivesUpOnAThreadThatDoesNotEnd) {
  // Static: a detached thread still uses its object, so it must outlive the test.
  static Stuck stuck;
  auto* w = &stuck;
  w->Resume();
  w->Stop();  // a bare thread only sets the flag, which this Run ignores
  EXPECT_EQ(w->Join(100), kJoinDetached);
  w->release = true;
  EXPECT_TRUE(Eventually([&] { return w->done.load() && !w->Running(); }));
}

// The close sequence counts the workers it had to keep: only the one whose thread did
// not end is released to its thread; the others stay owned (ended or never started).
TEST_F(WorkerTest, JoinEachOrKeepKeepsOnlyTheWorkerThatDoesNotEnd) {
  auto ends = std::make_unique<CMessageWorker>();
  auto stuck = std::make_unique<Stuck>();
  auto neverStarted = std::make_unique<CMessageWorker>();
  Stuck* kept = stuck.get();
  ends->Resume();
  stuck->Resume();
  ends->Stop();
  stuck->Stop();
  EXPECT_EQ(JoinEachOrKeep(ends, stuck, neverStarted), 1);  // waits out Join's limit once
  EXPECT_EQ(stuck, nullptr);
  ASSERT_NE(ends, nullptr);
  EXPECT_FALSE(ends->Running());
  EXPECT_NE(neverStarted, nullptr);
  kept->release = true;
  ASSERT_TRUE(Eventually([&] { return kept->done.load() && !kept->Running(); }));
  delete kept;  // its thread has let go of it
}

TEST_F(WorkerTest, FinishedNoticeNamesTheWorker) {
  struct Sink : MessageHandler {
    std::atomic<int> got{0};
    WPARAM w = 0;
    LPARAM l = 0;
    LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
      if (message == 4000) {
        w = wParam;
        l = lParam;
        got.fetch_add(1);
      }
      return 0;
    }
  } sink;
  StdMessageLoop loop(&sink);
  CMessageWorker w;
  w.SetFinishedNotice(&loop, 4000);
  w.Resume();
  w.Stop();
  EXPECT_EQ(w.Join(), kJoinEnded);
  loop.Pump();
  EXPECT_EQ(sink.got.load(), 1);
  EXPECT_EQ(sink.w, reinterpret_cast<WPARAM>(&w));
  EXPECT_EQ(sink.l, 0x12345678);
}

}  // namespace
}  // namespace hw
