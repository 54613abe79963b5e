#pragma once
// The window thread's message target in both programs: messages become posted Qt
// events on the object's thread (the GUI thread, or the headless runner's
// QCoreApplication loop) and run there through the MessageHandler. Sent messages are
// queued with a higher priority than posted ones, so they run first.
#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/MessageTarget.h"

namespace hw {

class QtMessageTarget : public QObject, public MessageTarget {
 public:
  explicit QtMessageTarget(MessageHandler* handler = nullptr, QObject* parent = nullptr);
  ~QtMessageTarget() override;

  void SetHandler(MessageHandler* handler) { handler_ = handler; }
  bool Post(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  LRESULT Send(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  // From now on Send returns -1 at once, waiting senders included; posts are dropped.
  void MarkClosing() override;
  bool IsClosing();

 protected:
  bool event(QEvent* e) override;

 private:
  struct Call;
  class MessageEvent;

  MessageHandler* handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closing_ = false;
};

}  // namespace hw
