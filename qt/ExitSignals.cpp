/*
 * A signal handler may call little more than write, so it only puts a byte into the pipe, and a
 * socket notifier turns that into a callback on the event loop.
 */
#include "qt/ExitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cstdio>

namespace hw {
namespace {

int signalPipe[2] = {-1, -1};

void OnExitSignal(int) {
  char c = 1;
  ssize_t ignored = write(signalPipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

bool WatchExitSignals(QObject* context, std::function<void()> onSignal) {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
    char buf[16];
    // Emptying the pipe first lets signals that came close together end in one onSignal call.
    while (read(signalPipe[0], buf, sizeof buf) > 0) {
    }
    onSignal();
  });
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void EndIfWorkersBusy(int keptWorkers, int rc, const std::function<void(const std::string&)>& say) {
  if (keptWorkers <= 0) return;
  say("ended with " + std::to_string(keptWorkers) + " workers still busy");
  // _exit skips the usual flush of stdio buffers, so it is done here first.
  std::fflush(nullptr);
  _exit(rc);
}

}  // namespace hw
