#pragma once
// How the engine reaches the screen. The Qt views and the headless runner implement
// these; tests record what they are told. Every call comes on the window thread,
// except ShowMessageBox, which the message-box worker makes from its own thread.
#include <string>

namespace hw {

struct HostRecord;

// The host list: rows are those of RowToSlot; a row reads its host's record.
class HostRows {
 public:
  virtual ~HostRows() = default;
  virtual void RefreshRow(int row) = 0;              // every column of the row changed
  virtual void RefreshAddressColumn(int row) = 0;    // only column 1 (address text)
  virtual void SetRowImage(int row, int image) = 0;  // column 0's image: the host state
};

// One row of the event list.
struct EventRow {
  int image = 1;            // 0 green ("point is up"), 1 red (every other event)
  std::string eventText;    // column "Event"
  std::string description;  // column "Description": the host's name
  std::string address;      // column "Ip Address / Host Name": dotted address and four blanks
  std::string time;         // column "Time"
};

class EventList {
 public:
  virtual ~EventList() = default;
  virtual void AppendEvent(const EventRow& row) = 0;
  virtual void ClearEvents() = 0;
};

class UserMessages {
 public:
  virtual ~UserMessages() = default;
  // A box with one OK button. Called from a worker thread, it returns once the user
  // has closed the box (the headless runner prints it and returns at once).
  virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;
  // A failure the user must learn of (a log file that cannot be opened or written,
  // a configuration that cannot be saved); window thread only.
  virtual void ReportError(const std::string& text) = 0;
  // Something the user should learn once but need not answer (no sound device): the
  // desktop's status bar, a line of the headless output. Window thread only.
  virtual void ReportNotice(const std::string& text) { (void)text; }
  // A notice that ends an earlier one ("... again"): the desktop shows it in the
  // status bar for a while and then what the bar showed before it; the headless
  // output prints it like any notice.
  virtual void ReportPassingNotice(const std::string& text) { ReportNotice(text); }
};

// Told by the state decision when a host settles on a new state that is reported
// (step "AddEvent" onwards): the event list, the log and the actions.
class HostEventSink {
 public:
  virtual ~HostEventSink() = default;
  virtual void OnHostEvent(HostRecord& host) = 0;
};

}  // namespace hw
