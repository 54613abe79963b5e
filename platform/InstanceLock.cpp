#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hw {

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::DefaultDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return "/tmp/hostwarden-" + std::to_string(getuid());
}

InstanceLock::Result InstanceLock::Acquire(const std::string& dirArg) {
  if (fd_ >= 0) return kAcquired;
  std::string dir = dirArg.empty() ? DefaultDir() : dirArg;
  // The fallback folder is private to the user; an existing one must be ours.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot create " + dir + ": " + std::strerror(errno);
    return kFailed;
  }
  // In a shared folder such as /tmp someone else may have made the folder first, to
  // hold the lock against us or to point it elsewhere: only a real folder of our own
  // will do.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    error_ = dir + " is not a folder of this user";
    return kFailed;
  }
  std::string path = dir + "/Velmora";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return kHeldElsewhere;
    error_ = "cannot lock " + path + ": " + std::strerror(err);
    return kFailed;
  }
  fd_ = fd;
  return kAcquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace hw
