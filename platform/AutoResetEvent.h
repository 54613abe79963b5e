#pragma once
// An event that stays signalled until one waiter takes it, then resets by itself.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hw {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set();
  // Waits up to timeoutMs (kInfinite: without limit). True when the event was signalled;
  // the signal is consumed.
  bool Wait(uint32_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

}  // namespace hw
