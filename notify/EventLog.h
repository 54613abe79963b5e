#pragma once
// The event log: one append-only text file, kept open between writes, that receives
// the event lines, the action lines and the summary blocks, all from the window thread.
// Every write goes straight to the file (no buffer of ours), so a line is in the file
// as soon as it is written and a failed write is known at once.
#include <string>
#include <string_view>

namespace hw {

class UserMessages;

// Results of the log's operations.
enum EventLogResult : int {
  kLogOk = 0,
  kLogNoName = 1,        // Open with an empty name: no log is kept (not a failure)
  kLogOpenFailed = -1,   // the file could not be opened; the user was told
  kLogNotOpen = -2,      // a write or flush without an open log
  kLogWriteFailed = -3,  // the system refused the write (full disk, I/O error)
};

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Closes the log, then opens name for appending, creating it when missing. Only a
  // regular file or a character device is taken (a named pipe is refused at once,
  // with or without a reader). A failure is shown through messages as "OPEN log file
  // of   <name>   failed!" and leaves the log closed. messages also receives later
  // write failures; it may be null.
  int Open(const std::string& name, UserMessages* messages);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& FileName() const { return name_; }

  // Appends text unchanged. The first failing write is reported to the user; further
  // failures are not, until a write succeeded again or the log was reopened.
  int Write(std::string_view text);
  // Puts everything written so far on the disk (before a viewer opens the file).
  int Flush();

 private:
  void ReportWriteFailure(int error);

  int fd_ = -1;
  std::string name_;
  UserMessages* messages_ = nullptr;
  bool writeFailureReported_ = false;
};

// The program's one event log.
extern EventLog eventLog;

// (Re)opens eventLog with logFileName of currentSettings (closes it when there is no
// settings record or no name). An EventLogResult.
int OpenEventLog(UserMessages* messages);

// Appends text to eventLog; kLogNotOpen when it is closed. Every piece is one line or
// the start of one: a control character inside it (a host name with a line break from
// a reverse lookup or an old file, a multi-line parameter text) is written escaped as
// \r, \n, \t or \xHH, so that no value can end a line early or forge one. Only the
// CR LF that ends the piece stays as it is.
int WriteLogText(std::string_view text);

// "OPEN log file of   NAME   failed!" with the system's reason (error, an errno value;
// 0 for none) and, where the folder is the cause, a hint; regular is false when the
// name is there but no regular file.
std::string OpenFailureText(const std::string& name, int error, bool regular);

}  // namespace hw
