/*
 * Passes messages from posting threads to a worker in the order they were posted, with the mutex
 * guarding the deque and the condition variable waking a worker that sleeps in Get.
 */
#include "platform/ThreadMessageQueue.h"

#include <chrono>

#include "platform/AutoResetEvent.h"

namespace hw {

void ThreadMessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wParam, lParam});
  }
  cv_.notify_one();
}

bool ThreadMessageQueue::Get(ThreadMessage& out, uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !messages_.empty(); };
  // kInfinite is no duration and must not reach wait_for; a timeout of 0 takes only what is
  // already queued.
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  out = messages_.front();
  messages_.pop_front();
  return true;
}

size_t ThreadMessageQueue::Size() {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace hw
