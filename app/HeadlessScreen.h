#pragma once
// The headless runner's screen: events, message boxes and failures become lines on
// standard output (failures on standard error), one whole line at a time.
#include <cstdio>
#include <mutex>
#include <string>

#include "core/ViewInterfaces.h"

namespace hw {

class HeadlessScreen : public HostRows, public EventList, public UserMessages {
 public:
  HeadlessScreen(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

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

  void Say(const std::string& line);

 private:
  void Write(std::FILE* f, const std::string& line);
  std::mutex lock_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace hw
