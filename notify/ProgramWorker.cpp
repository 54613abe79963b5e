/*
 * Work starts queued programs in order until kMaxRunningPrograms run, then returns. The callback
 * given to OpenProgram lowers the count when a program ends and wakes the worker for the requests
 * still waiting. It holds Runs by shared_ptr and not the worker itself, so it stays valid after
 * the worker is gone.
 */
#include "notify/ProgramWorker.h"

#include "core/Messages.h"
#include "platform/Spawn.h"

namespace hw {

CProgramWorker::CProgramWorker() : runs_(std::make_shared<Runs>()) { runs_->worker = this; }

CProgramWorker::~CProgramWorker() {
  // Waits for a callback that is just calling Wake; later ones find null.
  std::lock_guard<std::mutex> guard(runs_->lock);
  runs_->worker = nullptr;
}

int CProgramWorker::PushProgram(MessageTarget* doneWindow, const std::string& program, const std::string& parameters) {
  int rc = queue.Push([&](ProgramRequest& r) {
    r.doneWindow = doneWindow;
    r.program = program;
    r.parameters = parameters;
  });
  if (rc == kPushQueued) Wake();
  return rc;
}

int32_t CProgramWorker::Running() const {
  std::lock_guard<std::mutex> guard(runs_->lock);
  return runs_->running;
}

void CProgramWorker::Work() {
  // Programs already queued are all started, also while the worker is being stopped;
  // while the bound is reached, the end of a program wakes the worker again.
  while (!queue.Empty()) {
    {
      std::lock_guard<std::mutex> guard(runs_->lock);
      if (runs_->running >= kMaxRunningPrograms) return;
      // Counted before the start, since a short program may end before OpenProgram returns and
      // would take the count below 0.
      ++runs_->running;
    }
    const ProgramRequest& r = queue.Front();
    std::shared_ptr<Runs> runs = runs_;
    const bool started = OpenProgram(r.program, r.parameters, nullptr, nullptr, [runs] {
                           std::lock_guard<std::mutex> guard(runs->lock);
                           --runs->running;
                           if (runs->worker != nullptr) runs->worker->Wake();
                         }) == kSpawnStarted;
    if (!started) {
      std::lock_guard<std::mutex> guard(runs_->lock);
      --runs_->running;
    }
    MessageTarget* done = r.doneWindow;
    int32_t tail = queue.Advance();
    if (done != nullptr) done->Post(WM_ACTION_DONE, static_cast<WPARAM>(tail), started ? 1 : 0);
  }
}

}  // namespace hw
