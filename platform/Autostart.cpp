#include "platform/Autostart.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/HomeFolder.h"

namespace hw {

namespace {

constexpr const char* kEntryName = "/hostwarden.desktop";

bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string DefaultAutostartDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/autostart";
  return HomeFolder() + "/.config/autostart";
}

std::string AutostartExecLine(const std::string& path) {
  // Desktop Entry Exec rules: an argument with a reserved character is quoted, and
  // inside the quotes " ` $ \ take a backslash. '%' starts a field code, so it doubles
  // in every case. The file's own string escapes (\\, \n, \t, \r) are applied on top.
  static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = path.find_first_of(kReserved, 0, sizeof kReserved - 1) != std::string::npos;
  std::string arg;
  for (char c : path) {
    if (c == '%') {
      arg += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      arg += '\\';
      arg += c;
    } else {
      arg += c;
    }
  }
  if (quote) arg = '"' + arg + '"';
  std::string line;
  for (char c : arg) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
  return line + " ICON";
}

std::string CurrentProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A program file replaced while it runs (a package upgrade) reads as "PATH (deleted)":
  // the new file at PATH is the one to start next time.
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
    if (access(path.c_str(), X_OK) != 0) return {};
  }
  return path;
}

AutostartResult SetRunAtStartup(const std::string& dirArg, std::string* error) {
  std::string dir = dirArg.empty() ? DefaultAutostartDir() : dirArg;
  std::string program = CurrentProgramPath();
  if (program.empty()) {
    Fail(error, "cannot read the program path from /proc/self/exe");
    return kAutostartFailed;
  }
  if (!MakeFolders(dir, 0700, error)) return kAutostartFailed;
  std::string text =
      "[Desktop Entry]\nType=Application\nName=Hostwarden\nExec=" + AutostartExecLine(program) + "\nTerminal=false\n";
  if (!ReplaceFile(dir + kEntryName, text.data(), text.size(), 0644, error)) return kAutostartFailed;
  return kAutostartOk;
}

AutostartResult ClearRunAtStartup(const std::string& dirArg, std::string* error) {
  std::string path = (dirArg.empty() ? DefaultAutostartDir() : dirArg) + kEntryName;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    Fail(error, "cannot delete " + path);
    return kAutostartFailed;
  }
  return kAutostartOk;
}

}  // namespace hw
