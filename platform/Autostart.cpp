#include "platform/Autostart.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/HomeFolder.h"

namespace hw {

namespace {

constexpr const char* kEntryName = "/hostwarden.desktop";

bool Fail(std::string* detail, const std::string& what) {
  if (detail != nullptr) *detail = what + ": " + std::strerror(errno);
  return false;
}

bool MakeFolders(const std::string& dir, std::string* detail) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(detail, "cannot create " + part);
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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

AutostartResult SetRunAtStartup(const std::string& dirArg, std::string* detail) {
  std::string dir = dirArg.empty() ? DefaultAutostartDir() : dirArg;
  std::string program = CurrentProgramPath();
  if (program.empty()) {
    Fail(detail, "cannot read the program path from /proc/self/exe");
    return kAutostartFailed;
  }
  if (!MakeFolders(dir, detail)) return kAutostartFailed;
  std::string text =
      "[Desktop Entry]\nType=Application\nName=Hostwarden\nExec=" + AutostartExecLine(program) + "\nTerminal=false\n";
  std::string path = dir + kEntryName;
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    Fail(detail, "cannot create " + temp);
    return kAutostartFailed;
  }
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  if (!ok) Fail(detail, "cannot write " + temp);
  if (close(fd) != 0 && ok) ok = Fail(detail, "cannot write " + temp);
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = Fail(detail, "cannot replace " + path);
  if (!ok) {
    unlink(temp.c_str());
    return kAutostartFailed;
  }
  return kAutostartOk;
}

AutostartResult ClearRunAtStartup(const std::string& dirArg, std::string* detail) {
  std::string path = (dirArg.empty() ? DefaultAutostartDir() : dirArg) + kEntryName;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    Fail(detail, "cannot delete " + path);
    return kAutostartFailed;
  }
  return kAutostartOk;
}

}  // namespace hw
