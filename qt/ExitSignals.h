#pragma once

// How both programs end: SIGINT, SIGTERM and SIGHUP (the terminal or the session went
// away) only write a byte to a pipe, and the event loop reads it and closes in order, so
// the configuration is saved. And the last step after the event loop, when a worker is
// still busy.

#include <functional>
#include <string>

class QObject;

namespace hw {

// Calls onSignal on the event loop of context's thread at each exit signal; standard
// output may be a pipe whose reader went away, so SIGPIPE is ignored. False when the
// pipe cannot be made.
bool WatchExitSignals(QObject* context, std::function<void()> onSignal);

// A worker that still runs may still post to the window or print: with keptWorkers
// above 0, tells say "ended with N workers still busy" and ends the process with rc
// here rather than destroy what the workers use. Returns only when none is kept.
void EndIfWorkersBusy(int keptWorkers, int rc, const std::function<void(const std::string&)>& say);

}  // namespace hw
