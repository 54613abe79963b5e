#pragma once
// Message boxes of events, one at a time: the worker waits while a box is open, and
// further requests wait in the ring.
#include <string>

#include "core/WorkerThread.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"

namespace hw {

class UserMessages;

struct MessageBoxRequest {
  MessageTarget* doneWindow = nullptr;  // the box's owner, told by WM_ACTION_DONE
  std::string text;
  std::string caption;
};

class CMessageBoxWorker : public CMessageWorker {
 public:
  // messages shows the boxes (from this worker's thread); null shows none.
  explicit CMessageBoxWorker(UserMessages* messages) : messages_(messages) {}

  // A kPushQueued or kPushQueueFull.
  virtual int PushMessageBox(MessageTarget* doneWindow, const std::string& caption, const std::string& text);

  void Work() override;

  ActionQueue<MessageBoxRequest, 16> queue;

 private:
  UserMessages* messages_;
};

}  // namespace hw
