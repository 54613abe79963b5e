#pragma once
// The headless runner's screen: events, message boxes and failures become lines on
// standard output (failures on standard error), one whole line at a time. The lines go
// out through a bounded buffer and a writer thread of their own: a terminal paused
// with Ctrl+S or a pipe nobody reads never holds up the window thread, so probing, the
// log and the signals go on; what did not fit is counted and reported.
#include <cstdint>
#include <string>

#include "core/ViewInterfaces.h"
#include "platform/LineOutput.h"

namespace hw {

class HeadlessScreen : public HostRows, public EventList, public UserMessages {
 public:
  explicit HeadlessScreen(int outFd = 1, int errFd = 2, size_t capacity = LineOutput::kDefaultCapacity)
      : out_(outFd, capacity), err_(errFd, capacity) {}

  // The host list is not shown; its state reaches the user through the events.
  void RefreshRow(int) override {}
  void RefreshAddressColumn(int) override {}
  void SetRowImage(int, int) override {}

  // The plain event line of the log file.
  void AppendEvent(const EventRow& row) override;
  void ClearEvents() override {}
  // Called from the message-box worker: printed at once; nobody has to close it.
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  void ReportError(const std::string& text) override;
  void ReportNotice(const std::string& text) override;

  void Say(const std::string& line);

  // Waits up to ms for the lines queued so far to reach their readers (at the end).
  bool Finish(uint32_t ms);
  // Lines that found the buffer full or their reader gone.
  uint64_t Dropped() const { return out_.Dropped() + err_.Dropped(); }

 private:
  LineOutput out_;
  LineOutput err_;
};

}  // namespace hw
