#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/KeyValueStore.h"

namespace hw {

namespace {

constexpr int kPollMs = 20;
constexpr char kInstanceWord[] = "instance";
constexpr char kCommandWord[] = "command";

// In a shared folder such as /tmp someone else may have made the folder first, to hold
// the lock against us or to point it elsewhere: only a real folder of our own will do.
bool IsOwnFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid(); }

struct LockHolder {
  pid_t pid = 0;  // 0: not known (not written yet, or left by a process that ended)
  bool instance = false;
};

// What the holder wrote into the lock file: "<pid> instance" or "<pid> command".
LockHolder ReadHolder(int fd) {
  char text[64] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  LockHolder holder;
  if (n <= 0) return holder;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (pid <= 0 || end == text || *end != ' ') return holder;
  // A pid that no longer runs wrote this before it ended; the new holder has not yet
  // written its own.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return holder;
  holder.pid = static_cast<pid_t>(pid);
  holder.instance = std::strncmp(end + 1, kInstanceWord, sizeof kInstanceWord - 1) == 0;
  return holder;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::DefaultDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return "/tmp/hostwarden-" + std::to_string(getuid());
}

std::string InstanceLock::PathFor(const std::string& storePath) {
  return FolderOf(storePath.empty() ? KeyValueStore::DefaultPath() : storePath) + "/Velmora";
}

InstanceLock::Result InstanceLock::Acquire(const std::string& runtimeDir, const std::string& storePath, Holder holder,
                                           int waitMs) {
  if (fd_ >= 0) return kAcquired;
  error_.clear();
  holderPid_ = 0;
  struct stat st {};
  if (holder == kInstance) {
    // The socket's folder; the fallback is private to the user, and an existing one
    // must be ours.
    std::string dir = runtimeDir.empty() ? DefaultDir() : runtimeDir;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error_ = "cannot create " + dir + ": " + std::strerror(errno);
      return kFailed;
    }
    if (lstat(dir.c_str(), &st) != 0 || !IsOwnFolder(st)) {
      error_ = dir + " is not a folder of this user";
      return kFailed;
    }
  }
  const std::string path = PathFor(storePath);
  const std::string folder = FolderOf(path);
  if (!MakeFolders(folder, 0700, &error_)) return kFailed;
  // The store's folder may be a link of the user's own (to a synced folder, say).
  if (stat(folder.c_str(), &st) != 0 || !IsOwnFolder(st)) {
    error_ = folder + " is not a folder of this user";
    return kFailed;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return kFailed;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  pid_t lastHolder = -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      close(fd);
      error_ = "cannot lock " + path + ": " + std::strerror(err);
      return kFailed;
    }
    LockHolder held = ReadHolder(fd);
    if (held.instance) {
      close(fd);
      holderPid_ = held.pid;
      return kHeldElsewhere;
    }
    // A command holds it for a moment: waited for, afresh for each new holder.
    if (held.pid != lastHolder) {
      lastHolder = held.pid;
      deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    }
    if (Clock::now() >= deadline) {
      close(fd);
      if (held.pid == 0) return kHeldElsewhere;  // held, by a process that cannot be told
      error_ =
          "the store in " + folder + " is in use by another hostwarden command (pid " + std::to_string(held.pid) + ")";
      return kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Who holds it, for those who wait or are refused.
  std::string text = std::to_string(getpid()) + " " + (holder == kInstance ? kInstanceWord : kCommandWord) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text.data(), text.size(), 0);
  fd_ = fd;
  return kAcquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    // Emptied first: a pid left behind could be taken for a holder.
    (void)!ftruncate(fd_, 0);
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace hw
