#pragma once
// For tests that must change what the process sees of the machine (a hosts file of
// their own, no machine id) without touching the machine: the case runs in a forked
// child that makes a mount namespace of its own, in which / is private, so that what it
// mounts never reaches the machine. The child tells the parent what it found through a
// pipe, as "key=value" lines; values may hold any byte.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace hw::test {

using ChildReport = std::map<std::string, std::string>;

class ChildReporter {
 public:
  explicit ChildReporter(int fd) : fd_(fd) {}
  void operator()(const std::string& key, const std::string& value) const {
    std::string line = key + "=";
    for (char c : value) {
      if (c == '\\') {
        line += "\\\\";
      } else if (c == '\n') {
        line += "\\n";
      } else {
        line += c;
      }
    }
    line += '\n';
    (void)!write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
};

// Forks and runs body in the child, which then ends. The report holds what the child
// told, "exit" its exit status (128 + signal when a signal ended it) and "error" a
// failure to set the child up. A child still running after `limit` is killed.
inline ChildReport RunInChild(const std::function<void(ChildReporter&)>& body,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {{"error", "pipe failed"}};
  pid_t pid = fork();
  if (pid < 0) return {{"error", "fork failed"}};
  if (pid == 0) {
    close(fds[0]);
    ChildReporter out(fds[1]);
    body(out);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  ChildReport report;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      report["error"] = "the child did not end within " + std::to_string(limit.count()) + " s";
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[i + 1] == 'n' ? '\n' : line[i + 1];
        ++i;
      } else {
        value += line[i];
      }
    }
    report[line.substr(0, eq)] = value;
  }
  report["exit"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return report;
}

// In the child: a mount namespace of its own (and the namespaces in `moreFlags`, such
// as CLONE_NEWNET), with / made private. Needs root.
inline bool OwnNamespaces(int moreFlags, std::string* error) {
  if (unshare(CLONE_NEWNS | moreFlags) != 0) {
    *error = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// In the child, after OwnNamespaces: an empty /etc of its own (a tmpfs) holding only
// `files` (name in /etc and content). The machine's /etc may lack any of them.
inline bool OwnEtc(const std::map<std::string, std::string>& files, std::string* error) {
  if (mount("tmpfs", "/etc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
    *error = std::string("tmpfs over /etc: ") + std::strerror(errno);
    return false;
  }
  for (const auto& [name, text] : files) {
    std::string path = "/etc/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) {
      *error = "writing " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// In the child, after OwnNamespaces: an empty file bound over `path`, where it exists.
inline bool HideFile(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;
  char empty[] = "/tmp/hw-empty-XXXXXX";
  int fd = mkstemp(empty);
  if (fd < 0) {
    *error = std::string("mkstemp: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  int bound = mount(empty, path.c_str(), nullptr, MS_BIND, nullptr);
  int err = errno;
  unlink(empty);  // the mount keeps the file for as long as the namespace lives
  if (bound != 0) {
    *error = "binding an empty file over " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace hw::test
