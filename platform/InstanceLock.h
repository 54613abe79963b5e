#pragma once
// The single-instance guard: an exclusive flock on a lock file named Velmora beside the
// store (the folder of registry.db), so that every process that would write one store
// meets the same lock, whatever session or XDG_RUNTIME_DIR it runs in. The running
// instance holds it for its whole life, a command that changes the store for the
// moment of its change. The holder writes its pid and what it is into the file, so that
// the one refused can say what holds the store. The lock lives as long as the object;
// the kernel drops it when the process ends, however it ends.
#include <sys/types.h>

#include <string>

namespace hw {

class InstanceLock {
 public:
  enum Result {
    kAcquired = 0,
    kHeldElsewhere = -1,  // a running instance holds it; holderPid() says which, when known
    kFailed = -2,         // the lock could not be taken; error() says why (a command that
                          // kept it past the wait is named there with its pid)
  };
  enum Holder {
    kInstance = 0,  // the running program: holds the store for its whole life
    kCommand = 1,   // a command-line change: holds it for a moment
  };
  // How long a lock held by a command is waited for before giving up; it starts again
  // whenever another command takes over, so that a queue of parallel changes all land.
  static constexpr int kCommandWaitMs = 2000;

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock beside the store at storePath (empty: the default store), making the
  // store's folder (0700) when missing. An instance also gets its runtime folder made
  // ready (runtimeDir, empty: DefaultDir()), where its --status socket lives. An
  // instance's hold is final at once; a command's is waited for up to waitMs.
  Result Acquire(const std::string& runtimeDir = {}, const std::string& storePath = {}, Holder holder = kInstance,
                 int waitMs = kCommandWaitMs);
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // After kHeldElsewhere: the running instance's pid, 0 when it could not be told.
  pid_t holderPid() const { return holderPid_; }
  // The running instance's folder for its socket: $XDG_RUNTIME_DIR, or without it
  // /tmp/hostwarden-<uid>.
  static std::string DefaultDir();
  // The lock file of the store at storePath (empty: the default store).
  static std::string PathFor(const std::string& storePath);

 private:
  int fd_ = -1;
  pid_t holderPid_ = 0;
  std::string error_;
};

}  // namespace hw
