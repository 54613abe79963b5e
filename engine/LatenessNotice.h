#pragma once
// Tells the user when probing does not keep the hosts' intervals: after hosts have
// been probed more than 10 % later than asked for 5 s, once, in the log, on the
// screen (the desktop's status bar, a line of the headless output) and in --status;
// and again once it keeps them for 5 s. Window thread only.
#include <string>

#include "core/ViewInterfaces.h"
#include "platform/Tick.h"
#include "probe/PassLateness.h"

namespace hw {

// "probing falls behind: hosts are probed every 310 ms on average, 100 ms asked".
std::string FallsBehindText(const LatenessFigures& figures);
// "probing keeps its intervals again".
std::string KeepsIntervalsText();

class LatenessNotice {
 public:
  // lateness: the probe worker's sums; messages may be null.
  LatenessNotice(const PassLateness& lateness, UserMessages* messages);

  // Reads the sums and tells a change; cheap enough for every pass's end.
  void Check(Tick now);
  // The line --status shows after its heading while probing falls behind, else "".
  std::string StatusLine() const;
  // The current figures, for the metrics.
  LatenessFigures Figures() const { return schedule_.Figures(); }

 private:
  const PassLateness& lateness_;
  UserMessages* messages_;
  BehindSchedule schedule_;
};

}  // namespace hw
