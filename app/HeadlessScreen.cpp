#include "app/HeadlessScreen.h"

namespace hw {

void HeadlessScreen::Write(std::FILE* f, const std::string& line) {
  std::lock_guard lock(lock_);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void HeadlessScreen::AppendEvent(const EventRow& row) {
  // The address cell already ends with its four blanks.
  Write(out_, "EVENT: " + row.time + "   " + row.description + "    " + row.address + row.eventText);
}

void HeadlessScreen::ShowMessageBox(const std::string& caption, const std::string& text) {
  Write(out_, "MESSAGE: " + caption + ": " + text);
}

void HeadlessScreen::ReportError(const std::string& text) { Write(err_, "hostwarden: " + text); }

void HeadlessScreen::Say(const std::string& line) { Write(out_, line); }

}  // namespace hw
