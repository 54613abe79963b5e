#pragma once
// The worker family: every background thread of the program is one of these objects.
// A worker owns one thread, created suspended: nothing runs until Resume.
//
//   CWorkerThread   a bare thread whose Run is its own loop (the ICMP receiver)
//   CMessageWorker  sleeps on its message queue; Work runs per wake-up or period
//   CEventWorker    sleeps on an auto-reset event with a period
//
// A worker is destroyed only after Join. When Join had to give up on a thread
// (kJoinDetached) the thread may still use the object, so the owner must leak it; the
// process ends shortly after.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AutoResetEvent.h"
#include "platform/MessageTarget.h"
#include "platform/ThreadMessageQueue.h"
#include "platform/Tick.h"

namespace hw {

inline constexpr uint32_t kJoinTimeoutMs = 3000;
inline constexpr LPARAM kFinishedNoticeParam = 0x12345678;

// Join results.
enum JoinResult : int {
  kJoinNoThread = 0,  // the worker was never resumed, or was joined before
  kJoinEnded = 1,     // the thread ended and was joined
  kJoinDetached = 2,  // the thread did not end in time and was let go: it still uses the worker
};

class CWorkerThread {
 public:
  CWorkerThread();
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Slot order of the original class family: Run, Exit, Init, Work, Wake, Stop, Pause.
  virtual int Run();   // posts the finished notice and returns 0
  virtual int Exit();  // the thread's exit code
  virtual int Init();
  virtual void Work() {}
  virtual void Wake() {}
  virtual void Stop();
  virtual void Pause(bool flag);

  // Starts the thread (it was created suspended). A second call does nothing.
  void Resume();
  void SetPeriod(uint32_t ms) { period.store(ms, std::memory_order_relaxed); }
  uint32_t Period() const { return period.load(std::memory_order_relaxed); }
  // Waits up to timeoutMs for the thread.
  JoinResult Join(uint32_t timeoutMs = kJoinTimeoutMs);
  bool Running() const;
  int ExitCode() const { return exitCode_.load(); }
  // Where the finished notice goes when the worker's loop ends: `message` with wParam
  // the worker and lParam kFinishedNoticeParam, posted to `window`. Set before Resume;
  // a null window or message 0 sends none.
  void SetFinishedNotice(MessageTarget* window, uint32_t message) {
    notifyWindow_ = window;
    notifyMessage_ = message;
  }

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> isPaused{false};
  std::atomic<uint32_t> period{0};

 protected:
  void PostFinishedNotice();

 private:
  void ThreadMain();

  MessageTarget* notifyWindow_ = nullptr;
  uint32_t notifyMessage_ = 0;
  std::thread thread_;
  mutable std::mutex stateLock_;
  std::condition_variable finishedCv_;
  bool started_ = false;
  bool finished_ = false;
  std::atomic<int> exitCode_{0};
};

class CMessageWorker : public CWorkerThread {
 public:
  int Run() override;
  // Posts WM_TIMER (wParam 0, lParam 1) to the worker's own queue: Work runs at once.
  void Wake() override;
  // Sets stopRequested and posts WM_QUIT (wParam 0, lParam 1).
  void Stop() override;
  // What PostThreadMessage is to the worker's thread.
  void PostThreadMessage(uint32_t message, WPARAM wParam, LPARAM lParam) { queue_.Post(message, wParam, lParam); }

 private:
  ThreadMessageQueue queue_;
};

class CEventWorker : public CWorkerThread {
 public:
  ~CEventWorker() override;
  int Run() override;
  // Sets lastRunTick to 0 and signals the event: Work runs at once.
  void Wake() override;
  void Stop() override;
  void Pause(bool flag) override;

  std::atomic<Tick> lastRunTick{0};  // 0: never ran, or a run was requested

 private:
  // Set by Wake. lastRunTick alone would lose a Wake that comes while Work runs, since
  // the end of that Work stores its own tick over the 0.
  std::atomic<bool> wakeRequested_{false};
  AutoResetEvent event_{true};
};

// Leaves a worker whose thread was let go to that thread for the rest of the process:
// the object is never destroyed, and stays listed, so that a leak check does not take
// it for lost.
void KeepWithItsThread(CWorkerThread* worker);

// Joins an owned worker. When Join had to let the thread go, the object is kept alive
// on purpose: the thread still uses it, and the process ends shortly after.
template <typename Worker>
JoinResult JoinOrKeep(std::unique_ptr<Worker>& worker, uint32_t timeoutMs = kJoinTimeoutMs) {
  if (!worker) return kJoinNoThread;
  JoinResult result = worker->Join(timeoutMs);
  if (result == kJoinDetached) KeepWithItsThread(worker.release());
  return result;
}

// Joins owned workers one after another in the order given, each through JoinOrKeep.
// Returns how many had to be kept with their thread.
template <typename... Workers>
int JoinEachOrKeep(std::unique_ptr<Workers>&... workers) {
  int kept = 0;
  ((kept += JoinOrKeep(workers) == kJoinDetached ? 1 : 0), ...);
  return kept;
}

}  // namespace hw
