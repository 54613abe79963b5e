/*
 * Runs messages posted or sent by other threads one at a time, in order of arrival, on the thread
 * that last entered Run or Pump. One mutex guards the queue, the handler pointer, the loop's
 * thread id and both flags. Post leaves its message and returns, while Send sleeps until RunOne
 * has stored a result or MarkClosing releases it. The loop and the waiting senders share one
 * condition variable, so every wake-up notifies all of them.
 */
#include "platform/StdMessageLoop.h"

#include <chrono>

namespace hw {

// One queued message. A sent message also carries its result back; the sender and the
// loop both hold it, so a sender released by MarkClosing never leaves a dangling slot.
struct StdMessageLoop::Pending {
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool sent = false;
  bool done = false;
  LRESULT result = 0;
};

StdMessageLoop::StdMessageLoop(MessageHandler* handler) : handler_(handler), loopThread_(std::this_thread::get_id()) {}

StdMessageLoop::~StdMessageLoop() { MarkClosing(); }

void StdMessageLoop::SetHandler(MessageHandler* handler) {
  std::lock_guard lock(mutex_);
  handler_ = handler;
}

bool StdMessageLoop::Post(uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto p = std::make_shared<Pending>();
  p->message = message;
  p->wParam = wParam;
  p->lParam = lParam;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(std::move(p));
  }
  cv_.notify_all();
  return true;
}

LRESULT StdMessageLoop::Send(uint32_t message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock lock(mutex_);
  // Queued from the loop's own thread, the message would wait for the very thread that has to run
  // it, so the handler is called directly, ahead of anything still queued.
  if (std::this_thread::get_id() == loopThread_) {
    MessageHandler* handler = handler_;
    lock.unlock();
    return handler ? handler->HandleMessage(message, wParam, lParam) : 0;
  }
  if (closing_) return -1;
  auto p = std::make_shared<Pending>();
  p->message = message;
  p->wParam = wParam;
  p->lParam = lParam;
  p->sent = true;
  queue_.push_back(p);
  cv_.notify_all();
  cv_.wait(lock, [&] { return p->done || closing_; });
  // After -1 from a wait the message is still queued or in its handler, so its effects may yet
  // happen.
  return p->done ? p->result : -1;
}

// Expects the lock held and returns with it held, but lets go of it around the handler, which may
// therefore post, send or quit. The message leaves the queue first, so a Pump inside the handler
// does not run it twice.
bool StdMessageLoop::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  auto p = queue_.front();
  queue_.pop_front();
  MessageHandler* handler = handler_;
  lock.unlock();
  LRESULT result = handler ? handler->HandleMessage(p->message, p->wParam, p->lParam) : 0;
  lock.lock();
  if (p->sent) {
    p->result = result;
    p->done = true;
    cv_.notify_all();
  }
  return true;
}

void StdMessageLoop::Run() {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  // A Quit that came before this point is forgotten; messages left behind by an earlier Quit are
  // still queued and run now.
  quit_ = false;
  while (!quit_) {
    if (!RunOne(lock)) cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
  }
}

void StdMessageLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

int StdMessageLoop::Pump(uint32_t idleMs) {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  int ran = 0;
  for (;;) {
    if (RunOne(lock)) {
      ++ran;
      continue;
    }
    if (idleMs == 0) break;
    // Each message that runs starts the idle time afresh. With idleMs 0 the queue is drained,
    // including what handlers post meanwhile, and nothing is waited for.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(idleMs), [this] { return !queue_.empty(); })) break;
  }
  return ran;
}

void StdMessageLoop::MarkClosing() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cv_.notify_all();
}

bool StdMessageLoop::IsClosing() {
  std::lock_guard lock(mutex_);
  return closing_;
}

}  // namespace hw
