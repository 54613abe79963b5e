#include "notify/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/LineText.h"
#include "core/Settings.h"
#include "core/ViewInterfaces.h"
#include "platform/FileSystem.h"

namespace hw {

EventLog eventLog;

EventLog::~EventLog() { Close(); }

void EventLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string OpenFailureText(const std::string& name, int error, bool regular) {
  std::string text = "OPEN log file of   " + name + "   failed!";
  if (!regular) return text + " (it is not a regular file)";
  if (error == 0) return text;
  text += std::string(" (") + std::strerror(error) + ")";
  // The usual cause: a log named in a folder only root may write, such as /var/log.
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  if ((error == EACCES || error == EROFS || error == EPERM) && ::access(folder.c_str(), W_OK) != 0) {
    text += "; the folder " + folder + " is not writable for this user: choose a log file in a folder of yours";
  } else if (error == ENOENT) {
    text += "; the folder " + folder + " does not exist";
  }
  return text;
}

int EventLog::Open(const std::string& name, UserMessages* messages) {
  Close();
  name_ = name;
  messages_ = messages;
  writeFailureReported_ = false;
  if (name.empty()) return kLogNoName;
  // O_APPEND: every write lands at the end, also when something else appended meanwhile.
  // O_NONBLOCK: a named pipe without a reader must not hold the window thread in open;
  // only a regular file (or a character device such as /dev/null) is a log.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  struct stat st {};
  const bool usable = fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
  // Writes block again once the file is known to be one.
  const int flags = usable ? ::fcntl(fd, F_GETFL) : -1;
  if (!usable || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    // ENXIO: a named pipe that no one reads, or a socket: no regular file either.
    const bool regular = error == ENXIO ? false : usable || fd < 0;
    if (messages != nullptr) messages->ReportError(OpenFailureText(name, regular ? error : 0, regular));
    return kLogOpenFailed;
  }
  fd_ = fd;
  return kLogOk;
}

int EventLog::Write(std::string_view text) {
  if (fd_ < 0) return kLogNotOpen;
  if (!WriteAll(fd_, text.data(), text.size())) {
    ReportWriteFailure(errno);
    return kLogWriteFailed;
  }
  writeFailureReported_ = false;
  return kLogOk;
}

int EventLog::Flush() {
  if (fd_ < 0) return kLogNotOpen;
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    // EINVAL/EROFS: the file is a device or pipe that cannot be synced; nothing is lost.
    ReportWriteFailure(errno);
    return kLogWriteFailed;
  }
  return kLogOk;
}

void EventLog::ReportWriteFailure(int error) {
  if (writeFailureReported_) return;
  writeFailureReported_ = true;
  if (messages_ != nullptr)
    messages_->ReportError("WRITE log file of   " + name_ + "   failed! (" + std::strerror(error) + ")");
}

int OpenEventLog(UserMessages* messages) {
  const std::string name = currentSettings ? currentSettings->logFileName : std::string();
  return eventLog.Open(name, messages);
}

int WriteLogText(std::string_view text) {
  const bool ends = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
  const std::string_view line = ends ? text.substr(0, text.size() - 2) : text;
  if (!HasControlCharacter(line)) return eventLog.Write(text);
  return eventLog.Write(EscapeControls(line) + (ends ? "\r\n" : ""));
}

}  // namespace hw
