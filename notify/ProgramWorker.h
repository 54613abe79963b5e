#pragma once
// Programs started on events, with the event's details as parameters. The worker
// starts each one and goes on at once; it never waits for a program to end.
#include <string>

#include "core/WorkerThread.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"

namespace hw {

struct ProgramRequest {
  MessageTarget* doneWindow = nullptr;  // told by WM_ACTION_DONE, lParam 1 when started
  std::string program;                  // program, document or web address to open
  std::string parameters;               // already macro-substituted
};

class CProgramWorker : public CMessageWorker {
 public:
  // A kPushQueued or kPushQueueFull.
  virtual int PushProgram(MessageTarget* doneWindow, const std::string& program, const std::string& parameters);

  void Work() override;

  ActionQueue<ProgramRequest, 256> queue;
};

}  // namespace hw
