#pragma once
// For tests of what a user without ICMP rights meets, without touching the machine:
// the rights are taken from the calling thread alone. Credentials and namespaces are
// per thread in Linux; the raw system calls change only the caller's (the C library's
// setuid and friends would change every thread of the process).
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hw::test {

inline constexpr unsigned kNobody = 65534;

// The calling thread becomes uid and gid 65534 with no supplementary groups and no
// capabilities, for good: run it on a thread of its own. False when it could not.
inline bool BecomeNobodyThread() {
  return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, kNobody, kNobody, kNobody) == 0 &&
         syscall(SYS_setresuid, kNobody, kNobody, kNobody) == 0;
}

// While it lives, the calling thread is in a network namespace of its own, where ping
// sockets are closed to every group (as in every new namespace), and CAP_NET_RAW is out
// of its effective set: neither ICMP socket opens. Both come back at the end. Threads
// the caller starts meanwhile stay in that namespace. Needs root.
class ThreadWithoutIcmp {
 public:
  ThreadWithoutIcmp() {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered_ = original_ >= 0 && unshare(CLONE_NEWNET) == 0;
    dropped_ = entered_ && SetNetRaw(false);
  }
  ~ThreadWithoutIcmp() {
    if (dropped_) SetNetRaw(true);
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  ThreadWithoutIcmp(const ThreadWithoutIcmp&) = delete;
  ThreadWithoutIcmp& operator=(const ThreadWithoutIcmp&) = delete;
  bool ok() const { return dropped_; }

 private:
  static bool SetNetRaw(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    if (on) {
      data[CAP_NET_RAW / 32].effective |= bit;
    } else {
      data[CAP_NET_RAW / 32].effective &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
  }

  int original_ = -1;
  bool entered_ = false;
  bool dropped_ = false;
};

}  // namespace hw::test
