#include "platform/Spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace hw {

std::vector<std::string> SplitCommandLine(const std::string& text) { return SplitCommandLine(text, {}); }

std::vector<std::string> SplitCommandLine(const std::string& text, std::span<const std::string_view> unbroken) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  // The unbroken word that starts at i, or none.
  const auto wordAt = [&](size_t at) -> std::string_view {
    for (std::string_view w : unbroken)
      if (!w.empty() && std::string_view(text).substr(at, w.size()) == w) return w;
    return {};
  };
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (std::string_view w = quoted ? std::string_view() : wordAt(i); !w.empty()) {
        arg += w;
        i += w.size();
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t k = 0;
        while (i < n && text[i] == '\\') ++k, ++i;
        if (i < n && text[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(k, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteCommandLine(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    if (!text.empty()) text += ' ';
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      text += a;  // backslashes that precede no quote stand for themselves
      continue;
    }
    text += '"';
    for (size_t i = 0; i < a.size(); ++i) {
      size_t backslashes = 0;
      while (i < a.size() && a[i] == '\\') ++backslashes, ++i;
      if (i == a.size()) {
        // Before the closing quote every backslash is doubled.
        text.append(2 * backslashes, '\\');
        break;
      }
      if (a[i] == '"') {
        text.append(2 * backslashes + 1, '\\');
      } else {
        text.append(backslashes, '\\');
      }
      text += a[i];
    }
    text += '"';
  }
  return text;
}

namespace {

// The shell opens these with their associated program rather than running them.
bool IsDocument(const std::string& name) {
  if (name.find("://") != std::string::npos || name.rfind("mailto:", 0) == 0) return true;
  // A bare name is a program looked up on PATH, not a file of the working folder.
  if (name.find('/') == std::string::npos) return false;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;  // not there: spawning reports why
  if (S_ISDIR(st.st_mode)) return true;
  return S_ISREG(st.st_mode) && access(name.c_str(), X_OK) != 0;
}

void Reap(pid_t pid, std::function<void()> ended) {
  // One small thread per started program: waiting for exactly this pid never takes
  // the exit status of a child that someone else is waiting for.
  try {
    std::thread([pid, ended] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (ended) ended();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the program runs on and stays a zombie once it ends, which
    // is better than ending the whole monitor here. Whoever counts running programs
    // must not wait for its end, which nobody will see.
    if (ended) ended();
  }
}

}  // namespace

int SpawnDetached(const std::vector<std::string>& argv, std::string* error, pid_t* pid, std::function<void()> ended) {
  if (argv.empty() || argv[0].empty()) {
    if (error != nullptr) *error = "no program named";
    return kSpawnEmptyName;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The program gets nothing of ours beyond the standard streams (no raw socket, no
  // log file), signals as a fresh program has them, and its own session.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  // An ambient capability (a service's CAP_NET_RAW) would pass to the program and to
  // whatever it runs. The set is the calling thread's and the child takes it from that
  // thread, so clearing it here is enough; nothing in this thread needs it afterwards.
  // A kernel without ambient capabilities has nothing to clear.
  (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);

  pid_t child = 0;
  const bool search = argv[0].find('/') == std::string::npos;
  // glibc reports a failed exec (missing file, no permission, bad format) as the
  // result of posix_spawn itself, so 0 means the program really runs.
  int rc = search ? posix_spawnp(&child, args[0], &actions, &attr, args.data(), environ)
                  : posix_spawn(&child, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error != nullptr) *error = argv[0] + ": " + std::strerror(rc);
    return kSpawnFailed;
  }
  Reap(child, std::move(ended));
  if (pid != nullptr) *pid = child;
  return kSpawnStarted;
}

int OpenProgram(const std::string& program, const std::string& parameters, std::string* error, pid_t* pid,
                std::function<void()> ended) {
  if (program.empty()) {
    if (error != nullptr) *error = "no program named";
    return kSpawnEmptyName;
  }
  std::vector<std::string> argv;
  if (IsDocument(program)) {
    // A document is opened with its associated program; parameters are for programs.
    argv = {"xdg-open", program};
  } else {
    argv.push_back(program);
    for (std::string& a : SplitCommandLine(parameters)) argv.push_back(std::move(a));
  }
  return SpawnDetached(argv, error, pid, std::move(ended));
}

}  // namespace hw
