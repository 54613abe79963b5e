#pragma once
// A window thread made of the standard library only: the message target of engine
// tests and of anything that needs a loop without Qt.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/MessageTarget.h"

namespace hw {

class StdMessageLoop : public MessageTarget {
 public:
  // The loop's thread is the one that calls Run or Pump; handler may be set later.
  explicit StdMessageLoop(MessageHandler* handler = nullptr);
  ~StdMessageLoop() override;

  void SetHandler(MessageHandler* handler);
  bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  LRESULT Send(uint32_t message, WPARAM wParam, LPARAM lParam) override;

  // Runs messages until Quit; the calling thread becomes the loop's thread.
  void Run();
  void Quit();
  // Runs the messages that arrive until none came for idleMs; returns how many ran.
  int Pump(uint32_t idleMs = 0);
  // From now on Send returns -1 at once, waiting senders included; posts are dropped.
  void MarkClosing() override;
  bool IsClosing();

 private:
  struct Pending;
  bool RunOne(std::unique_lock<std::mutex>& lock);

  MessageHandler* handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::thread::id loopThread_;
  bool closing_ = false;
  bool quit_ = false;
};

}  // namespace hw
