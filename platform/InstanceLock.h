#pragma once
// The single-instance guard: an exclusive flock on a lock file named Velmora in
// $XDG_RUNTIME_DIR (or, without it, in /tmp/hostwarden-<uid>). The lock lives as long
// as the object; the kernel drops it when the process ends, however it ends.
#include <string>

namespace hw {

class InstanceLock {
 public:
  enum Result {
    kAcquired = 0,
    kHeldElsewhere = -1,  // another instance holds it
    kFailed = -2,         // the lock file could not be opened; error() says why
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries once, without waiting. dir empty: the default folder.
  Result Acquire(const std::string& dir = {});
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  static std::string DefaultDir();

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace hw
