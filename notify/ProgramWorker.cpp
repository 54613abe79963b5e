#include "notify/ProgramWorker.h"

#include "core/Messages.h"
#include "platform/Spawn.h"

namespace hw {

int CProgramWorker::PushProgram(MessageTarget* doneWindow, const std::string& program, const std::string& parameters) {
  int rc = queue.Push([&](ProgramRequest& r) {
    r.doneWindow = doneWindow;
    r.program = program;
    r.parameters = parameters;
  });
  if (rc == kPushQueued) Wake();
  return rc;
}

void CProgramWorker::Work() {
  // Programs already queued are all started, also while the worker is being stopped.
  while (!queue.Empty()) {
    const ProgramRequest& r = queue.Front();
    bool started = OpenProgram(r.program, r.parameters) == kSpawnStarted;
    MessageTarget* done = r.doneWindow;
    int32_t tail = queue.Advance();
    if (done != nullptr) done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), started ? 1 : 0);
  }
}

}  // namespace hw
