/*
 * A flag under a mutex holds the signal, so a Set made before any Wait is not lost.
 */
#include "platform/AutoResetEvent.h"

#include <chrono>

namespace hw {

void AutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
    return false;
  }
  // Cleared under the lock, so one Set releases one waiter.
  signalled_ = false;
  return true;
}

}  // namespace hw
