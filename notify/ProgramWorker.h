#pragma once
// Programs started on events, with the event's details as parameters. The worker
// starts each one and goes on at once; it never waits for a program to end, but at
// most kMaxRunningPrograms of them run at a time: the others wait in the ring until
// one ends, so that a storm of events cannot start thousands of programs at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/WorkerThread.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"

namespace hw {

inline constexpr int32_t kMaxRunningPrograms = 20;

struct ProgramRequest {
  MessageTarget* doneWindow = nullptr;  // told by WM_ACTION_DONE, lParam 1 when started
  std::string program;                  // program, document or web address to open
  std::string parameters;               // already macro-substituted
};

class CProgramWorker : public CMessageWorker {
 public:
  CProgramWorker();
  ~CProgramWorker() override;

  // A kPushQueued or kPushQueueFull.
  virtual int PushProgram(MessageTarget* doneWindow, const std::string& program, const std::string& parameters);

  void Work() override;

  // Programs this worker started that have not ended yet; any thread, a snapshot.
  int32_t Running() const;

  ActionQueue<ProgramRequest, 256> queue;

 private:
  // Shared with the threads that reap the programs, which may outlive the worker.
  struct Runs {
    std::mutex lock;
    int32_t running = 0;
    CProgramWorker* worker = nullptr;  // null once the worker is gone
  };
  std::shared_ptr<Runs> runs_;
};

}  // namespace hw
