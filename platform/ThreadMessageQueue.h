#pragma once
// The message queue of one worker thread: what PostThreadMessage, GetMessage and a
// one-shot thread timer are to the workers.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace hw {

inline constexpr uint32_t WM_QUIT = 0x12;
inline constexpr uint32_t WM_TIMER = 0x113;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class ThreadMessageQueue {
 public:
  // Never blocks.
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Takes the oldest message, waiting up to timeoutMs (kInfinite: without limit).
  // False when the time ran out with the queue still empty.
  bool Get(ThreadMessage& out, uint32_t timeoutMs);
  size_t Size();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ThreadMessage> messages_;
};

}  // namespace hw
