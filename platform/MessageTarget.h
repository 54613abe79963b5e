#pragma once
// What a window handle is to the engine: something that takes posted and sent
// messages and runs them on its own (window) thread.
#include <cstdint>

namespace hw {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Runs the messages of a target on the target's thread.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
};

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Queues the message and returns at once; false when the target is closing and
  // drops it.
  virtual bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
  // Runs the message on the target's thread and returns the handler's result. From
  // another thread it blocks until the handler has run; once the target is closing it
  // returns -1 at once, also to a sender already waiting.
  virtual LRESULT Send(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
  // From now on Send returns -1 at once (waiting senders included) and posts are
  // dropped. The window thread calls it before it joins any worker, so that no worker
  // stays blocked on a window that no longer answers.
  virtual void MarkClosing() {}
};

}  // namespace hw
