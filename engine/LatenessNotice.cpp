/*
 * Reports when probing starts to fall behind its intervals and when it keeps them again. Check
 * feeds the current lateness figures to the schedule, which decides whether the state changed;
 * only a change is logged and passed to the user messages.
 */
#include "engine/LatenessNotice.h"

#include "notify/EventLog.h"
#include "notify/Macros.h"

namespace hw {

std::string FallsBehindText(const LatenessFigures& f) {
  return "probing falls behind: hosts are probed every " + std::to_string(f.achievedMs) + " ms on average, " +
         std::to_string(f.askedMs) + " ms asked";
}

std::string KeepsIntervalsText() { return "probing keeps its intervals again"; }

LatenessNotice::LatenessNotice(const PassLateness& lateness, UserMessages* messages)
    : lateness_(lateness), messages_(messages) {}

void LatenessNotice::Check(Tick now) {
  const BehindSchedule::Change change = schedule_.Update(lateness_.Read(), now);
  // Ends here while the state lasts, so repeated checks do not repeat the notice.
  if (change == BehindSchedule::kNoChange) return;
  if (change == BehindSchedule::kRaised) {
    const std::string text = FallsBehindText(schedule_.Figures());
    WriteLogText("PROBE: WARNING " + FormatNow() + " " + text + "\r\n");
    // Messages are optional: without them the log line alone is written.
    if (messages_ != nullptr) messages_->ReportNotice(text);
    return;
  }
  WriteLogText("PROBE: OK " + FormatNow() + " " + KeepsIntervalsText() + "\r\n");
  if (messages_ != nullptr) messages_->ReportPassingNotice(KeepsIntervalsText());
}

std::string LatenessNotice::StatusLine() const {
  const LatenessFigures& f = schedule_.Figures();
  // Empty while probing keeps up, and StatusText leaves out an empty note.
  return f.behind ? FallsBehindText(f) : std::string();
}

}  // namespace hw
