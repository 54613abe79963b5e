#include "app/HeadlessRunner.h"

#include <QCoreApplication>
#include <QTimer>

#include "app/CommandLine.h"
#include "app/HeadlessScreen.h"
#include "core/HostList.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "engine/HostStatus.h"
#include "engine/InstanceSocket.h"
#include "engine/Version.h"
#include "notify/Macros.h"
#include "qt/ExitSignals.h"
#include "qt/InstanceChannel.h"
#include "qt/QtMessageTarget.h"

namespace hw {
namespace {

// How long the end waits for the output's reader.
constexpr uint32_t kOutputDrainMs = 2000;

}  // namespace

int RunHeadless(int argc, char** argv, const EngineOptions& options) {
  QCoreApplication app(argc, argv);
  HeadlessScreen screen;
  QtMessageTarget window;
  // A host that answers from its first request raises no event: its state is told
  // when it first settles, so that a first run shows that it works.
  FirstSettleLines settled([&screen](const std::string& line) { screen.Say(line); }, &screen);
  Engine engine(options, window, EngineScreen{&settled, &screen, &screen});
  window.SetHandler(&engine);
  // A signal before the loop runs is kept until everything below is set up.
  QObject stopContext;
  bool stopAsked = false;
  std::function<void()> stop = [&stopAsked] { stopAsked = true; };
  if (!WatchExitSignals(&stopContext, [&stop] { stop(); })) {
    screen.ReportError("cannot watch for SIGINT, SIGTERM and SIGHUP");
    return 1;
  }

  int started = engine.Start();
  // A second headless start is no success: a user or a restarting service must see
  // that this one watches nothing.
  if (started == Engine::kAlreadyRunning) {
    const pid_t pid = engine.RunningPid();
    screen.ReportError(std::string("Hostwarden already runs") + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "") +
                       "; --status shows it");
    screen.Finish(kOutputDrainMs);
    return kExitInstanceRuns;
  }
  if (started == Engine::kGuardFailed) {
    screen.ReportError(engine.guardError());
    return 1;
  }
  // The engine said which file and why.
  if (started == Engine::kStoreDamaged) {
    screen.Finish(kOutputDrainMs);
    return kExitStoreUnreadable;
  }
  if (started != Engine::kStarted) return 1;

  // Without an ICMP socket every host would turn down and raise its mails for
  // nothing: nothing is probed, and the runner ends at once with the reason and the fix.
  if (engine.Transport() == IcmpTransport::kNone) {
    screen.ReportError(engine.SocketError());
    engine.Close();
    screen.Finish(kOutputDrainMs);
    return kExitNoIcmpSocket;
  }

  int hosts = engine.HostCount();
  screen.Say(std::string(kProgramTitle) + " headless: watching " + std::to_string(hosts) +
             (hosts == 1 ? " host" : " hosts") + "; ICMP over the " + IcmpTransportName(engine.Transport()) +
             "; Ctrl+C, SIGTERM or SIGHUP ends it; configuration in " + engine.StorePath());
  // The IPv6 hosts' socket, said only where there are IPv6 hosts.
  uint32_t ipv6Hosts = 0;
  ForEachListedHost([&](uint32_t, const HostRecord& h) { ipv6Hosts += h.IsIpv6() ? 1 : 0; });
  if (ipv6Hosts != 0) {
    if (engine.Transport6() != IcmpTransport::kNone) {
      screen.Say("IPv6 hosts: ICMPv6 over the " + std::string(IcmpTransportName(engine.Transport6())));
    } else {
      screen.ReportError(engine.SocketError6());
    }
  }
  if (engine.HostCount() == 0) {
    screen.Say("No hosts are configured. Add one with: hostwarden --add ADDRESS (then start again)");
  }
  // There is no Start Service button here, so probing starts at once.
  bool autoService = currentSettings && (currentSettings->startupOptions & kStartupAutoService) != 0;
  if (!engine.Probing() && engine.HostCount() > 0 && !autoService) {
    screen.Say("Probing starts now although \"Start service automatically\" is off: headless has no Start Service");
  }
  engine.StartService();
  if (currentSettings && currentSettings->playSound && options.silentSound) {
    screen.Say("Alarms are not sounded: headless has no Stop Sound (events, mails and programs still run)");
  }

  // hostwarden --status asks this instance for its live host table.
  InstanceChannel channel([&engine] { return StatusText(engine.Probing(), engine.ProbingNote()); });
  std::string channelError;
  if (!channel.Listen(InstanceSocketPath(options.lockDir), &channelError)) {
    screen.ReportError("hostwarden --status cannot reach this instance: " + channelError);
  }

  QTimer minute;
  QObject::connect(&minute, &QTimer::timeout, [&] {
    engine.MinuteTick();
    if (engine.HostCount() > 0) screen.Say(FormatNow() + "   " + CountLine(CountHostStates()));
  });
  minute.start(kMinuteTimerPeriodMs);
  QTimer digest;
  QObject::connect(&digest, &QTimer::timeout, [&] { engine.DigestTick(); });
  digest.start(kDigestTickMs);

  bool stopping = false;
  stop = [&] {
    if (stopping) return;
    stopping = true;
    minute.stop();
    digest.stop();
    channel.Close();
    screen.Say("stopping");
    engine.Close();
    QCoreApplication::quit();
  };
  if (stopAsked) QTimer::singleShot(0, &stopContext, [&stop] { stop(); });

  int rc = QCoreApplication::exec();
  engine.Close();
  if (uint64_t dropped = screen.Dropped(); dropped > 0) {
    screen.ReportError(std::to_string(dropped) + " lines of output were dropped: nothing read them in time");
  }
  EndIfWorkersBusy(engine.KeptWorkers(), rc, [&screen](const std::string& line) {
    screen.Say(line);
    screen.Finish(kOutputDrainMs);
  });
  // Whatever the reader still takes within the bound; a reader that takes nothing
  // does not keep the program from ending.
  screen.Finish(kOutputDrainMs);
  return rc;
}

}  // namespace hw
