#include "app/HeadlessScreen.h"

#include "core/LineText.h"
#include "platform/Tick.h"

namespace hw {

void HeadlessScreen::AppendEvent(const EventRow& row) {
  // The address cell already ends with its four blanks. A name from a reverse lookup
  // or an old file may hold line breaks: it must not make a line of its own.
  out_.Write("EVENT: " + row.time + "   " + EscapeControls(row.description) + "    " + EscapeControls(row.address) +
             row.eventText);
}

void HeadlessScreen::ShowMessageBox(const std::string& caption, const std::string& text) {
  out_.Write("MESSAGE: " + EscapeControls(caption) + ": " + EscapeControls(text));
}

void HeadlessScreen::ReportError(const std::string& text) { err_.Write("hostwarden: " + EscapeControls(text)); }

void HeadlessScreen::ReportNotice(const std::string& text) { Say(text); }

// The lines said name hosts (the first state of each): one line each, whatever the
// names hold.
void HeadlessScreen::Say(const std::string& line) { out_.Write(EscapeControls(line)); }

bool HeadlessScreen::Finish(uint32_t ms) {
  // One bound for both streams: often they are the same stuck terminal.
  const Tick start = GetTickCount();
  bool out = out_.Finish(ms);
  const uint32_t spent = TickElapsed(start, GetTickCount());
  return err_.Finish(spent < ms ? ms - spent : 0) && out;
}

}  // namespace hw
