#include "tests/support/Netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>

extern char** environ;

namespace hw::test {
namespace {

std::atomic<int> labCounter{0};

// Namespaces of this helper are named hwt<pid>x<n>; those of dead processes go.
void SweepStale() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("hwt", 0) != 0) continue;
    size_t x = name.find('x');
    if (x == std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::atoi(name.substr(3, x - 3).c_str()));
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) RunCommand({"ip", "netns", "delete", name});
  }
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  if (output != nullptr) *output = text;
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Netns::Exec(const std::vector<std::string>& argv, std::string* output) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunCommand(full, output);
}

Netns::Entered::Entered(const std::string& name) {
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

Netns::Entered::~Entered() {
  if (original_ >= 0) {
    if (ok_) setns(original_, CLONE_NEWNET);
    close(original_);
  }
}

NetnsLab::NetnsLab() {
  SweepStale();
  prefix_ = "hwt" + std::to_string(getpid()) + "x" + std::to_string(labCounter.fetch_add(1));
}

NetnsLab::~NetnsLab() {
  // Deleting a namespace also removes the veth ends that live in it.
  for (auto& ns : spaces_) RunCommand({"ip", "netns", "delete", ns->Name()});
}

Netns* NetnsLab::Add(const std::string& tag) {
  std::string name = prefix_ + tag;
  std::string out;
  if (RunCommand({"ip", "netns", "add", name}, &out) != 0) {
    error_ = "ip netns add " + name + ": " + out;
    return nullptr;
  }
  spaces_.push_back(std::make_unique<Netns>(name));
  Netns* ns = spaces_.back().get();
  if (ns->Exec({"ip", "link", "set", "lo", "up"}, &out) != 0) {
    error_ = "lo up in " + name + ": " + out;
    return nullptr;
  }
  return ns;
}

namespace {

bool WaitOperational(const Netns& ns, const std::string& ifName) {
  for (int i = 0; i < 100; ++i) {
    std::string out;
    if (ns.Exec({"ip", "-o", "link", "show", "dev", ifName}, &out) == 0 &&
        out.find(" state UP ") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

bool NetnsLab::AddAddress(Netns& ns, const std::string& ifName, const std::string& addr) {
  std::string out;
  std::vector<std::string> argv = {"ip", "addr", "add", addr, "dev", ifName};
  // An IPv6 address is usable at once only without duplicate address detection.
  if (addr.find(':') != std::string::npos) argv.push_back("nodad");
  if (ns.Exec(argv, &out) != 0) {
    error_ = "address " + addr + " on " + ifName + ": " + out;
    return false;
  }
  return true;
}

bool NetnsLab::Link(Netns& a, const std::string& ifA, const std::string& addrA, Netns& b, const std::string& ifB,
                    const std::string& addrB) {
  std::string out;
  // Created directly inside the two namespaces: no name is ever taken in the
  // machine's own namespace, so parallel tests cannot collide.
  if (RunCommand({"ip", "link", "add", ifA, "netns", a.Name(), "type", "veth", "peer", "name", ifB, "netns", b.Name()},
                 &out) != 0) {
    error_ = "veth " + ifA + "/" + ifB + ": " + out;
    return false;
  }
  for (auto [ns, ifName, addr] : {std::tuple{&a, ifA, addrA}, std::tuple{&b, ifB, addrB}}) {
    if (!AddAddress(*ns, ifName, addr) || ns->Exec({"ip", "link", "set", ifName, "up"}, &out) != 0) {
      error_ = "address " + addr + " on " + ifName + ": " + out;
      return false;
    }
  }
  // The kernel drops what is sent over a fresh veth until its link watcher has marked
  // both ends operational, which can take up to a second: a probe sent before that
  // would come back late and be counted as a timeout.
  for (auto [ns, ifName] : {std::pair{&a, ifA}, std::pair{&b, ifB}}) {
    if (!WaitOperational(*ns, ifName)) {
      error_ = ifName + " never became operational: " + out;
      return false;
    }
  }
  return true;
}

}  // namespace hw::test
