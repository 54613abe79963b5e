#include "core/WorkerThread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hw {

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() {
  // Destroying a worker whose thread was never joined would leave the thread running
  // on a dead object; that is a programming error, not a runtime condition.
  if (thread_.joinable()) {
    std::fprintf(stderr, "hostwarden: worker destroyed before Join\n");
    std::abort();
  }
}

int CWorkerThread::Run() {
  PostFinishedNotice();
  return 0;
}

int CWorkerThread::Exit() { return 0; }
int CWorkerThread::Init() { return 0; }

void CWorkerThread::Stop() { stopRequested.store(true); }

void CWorkerThread::Pause(bool flag) { isPaused.store(flag); }

void CWorkerThread::PostFinishedNotice() {
  if (notifyWindow_ != nullptr && notifyMessage_ != 0) {
    notifyWindow_->Post(notifyMessage_, reinterpret_cast<WPARAM>(this), kFinishedNoticeParam);
  }
}

void CWorkerThread::Resume() {
  std::lock_guard lock(stateLock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread(&CWorkerThread::ThreadMain, this);
}

void CWorkerThread::ThreadMain() {
  Init();  // its result is ignored: Run follows in any case
  Run();
  int code = Exit();
  exitCode_.store(code);
  // Notify under the lock: once Join (or Running) sees finished_, this thread no
  // longer touches the condition variable.
  std::lock_guard lock(stateLock_);
  finished_ = true;
  finishedCv_.notify_all();
}

bool CWorkerThread::Running() const {
  std::lock_guard lock(stateLock_);
  return started_ && !finished_;
}

JoinResult CWorkerThread::Join(uint32_t timeoutMs) {
  std::unique_lock lock(stateLock_);
  if (!thread_.joinable()) return kJoinNoThread;
  bool ended = finishedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
  lock.unlock();
  if (ended) {
    thread_.join();
    return kJoinEnded;
  }
  // Linux cannot safely kill one thread: let it go. It still refers to this object.
  thread_.detach();
  return kJoinDetached;
}

void KeepWithItsThread(CWorkerThread* worker) {
  static std::mutex lock;
  // Never destroyed: a kept worker's thread may still run while the process ends.
  static auto* kept = new std::vector<CWorkerThread*>();
  std::lock_guard guard(lock);
  kept->push_back(worker);
}

int CMessageWorker::Run() {
  while (!stopRequested.load()) {
    uint32_t p = Period();
    if (p != 0) {
      Tick t0 = GetTickCount();
      Work();
      uint32_t e = TickElapsed(t0, GetTickCount());
      p = Period();  // Work may change it
      if (p == 0 || e >= p) continue;
      // The one-shot timer: its expiry is a WM_TIMER like the one Wake posts. It is due
      // p ms after the start of Work: a message dropped meanwhile does not start a new
      // wait, only what is left of this one is waited for.
      ThreadMessage m;
      for (uint32_t waited = e; waited < p; waited = TickElapsed(t0, GetTickCount())) {
        if (!queue_.Get(m, p - waited)) break;
        if (m.message == WM_TIMER || m.message == WM_QUIT) break;
      }
    } else {
      ThreadMessage m;
      for (;;) {
        queue_.Get(m, kInfinite);
        if (m.message == WM_TIMER) {
          Work();
          break;
        }
        if (m.message == WM_QUIT) break;
      }
    }
  }
  PostFinishedNotice();
  return 0;
}

void CMessageWorker::Wake() { queue_.Post(WM_TIMER, 0, 1); }

void CMessageWorker::Stop() {
  stopRequested.store(true);
  queue_.Post(WM_QUIT, 0, 1);
}

CEventWorker::~CEventWorker() { event_.Set(); }

int CEventWorker::Run() {
  while (!stopRequested.load()) {
    Tick now = GetTickCount();
    uint32_t p = Period();
    uint32_t wait;
    Tick last = lastRunTick.load();
    bool woken = wakeRequested_.exchange(false);
    if (!woken && last != 0 && TickElapsed(last, now) < p) {
      wait = p - TickElapsed(last, now);
    } else {
      Work();
      Tick after = GetTickCount();
      lastRunTick.store(after != 0 ? after : 1);
      uint32_t e = TickElapsed(now, after);
      p = Period();
      if (p != 0 && e >= p && !isPaused.load()) continue;
      wait = p > e ? p - e : 0;
    }
    if (isPaused.load() || p == 0) wait = kInfinite;
    event_.Wait(wait);
  }
  PostFinishedNotice();
  return 0;
}

void CEventWorker::Wake() {
  wakeRequested_.store(true);
  lastRunTick.store(0);
  event_.Set();
}

void CEventWorker::Stop() {
  stopRequested.store(true);
  event_.Set();
}

void CEventWorker::Pause(bool flag) {
  isPaused.store(flag);
  if (!flag) event_.Set();
}

}  // namespace hw
