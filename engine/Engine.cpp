#include "engine/Engine.h"

#include <algorithm>
#include <ctime>

#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostShare.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "engine/EngineActions.h"
#include "engine/Exporters.h"
#include "engine/History.h"
#include "engine/LatenessNotice.h"
#include "engine/SavedConfiguration.h"
#include "notify/EventLog.h"
#include "notify/Macros.h"
#include "platform/Autostart.h"
#include "platform/HistoryFile.h"
#include "probe/HistoryRecorder.h"
#include "probe/HostMonitor.h"
#include "probe/NameResolver.h"
#include "probe/PingReceiver.h"
#include "probe/PingSender.h"
#include "probe/ReverseResolver.h"
#include "probe/ServerLookup.h"

namespace hw {

Engine::Engine(EngineOptions options, MessageTarget& window, EngineScreen screen)
    : options_(std::move(options)),
      window_(window),
      screen_(screen),
      store_(options_.storePath),
      socket_(options_.icmpSocket ? options_.icmpSocket : std::make_shared<IcmpSocket>()),
      socket6_(options_.icmpSocket6 ? options_.icmpSocket6 : std::make_shared<IcmpSocket>(AF_INET6)) {}

Engine::~Engine() {
  if (started_ && !closing_) Close();
}

int Engine::Start() {
  // The single-instance guard comes first: a second instance ends silently.
  InstanceLock::Result guard = guard_.Acquire(options_.lockDir, options_.storePath);
  if (guard == InstanceLock::kHeldElsewhere) return kAlreadyRunning;
  if (guard == InstanceLock::kFailed) {
    guardError_ = guard_.error();
    return kGuardFailed;
  }

  // The settings record with its defaults and the host table, paused, whose window is
  // the host list view's.
  currentSettings = std::make_unique<Settings>();
  if (hostGroups[0] == nullptr && CreateGroup(kHostCapacity) != 0) {
    if (screen_.messages) screen_.messages->ReportError("No idle item, Please exit and try it later!");
    return kNoHostTable;
  }
  HostGroup& group = *hostGroups[0];
  group.window.store(&window_);
  group.paused.store(1);

  actions_ = std::make_unique<EngineActions>(screen_, options_.silentSound, window_);
  exporters_ = std::make_unique<Exporters>(window_, actions_->Sink());
  monitor_ = std::make_unique<HostMonitor>(0, screen_.rows, exporters_->Sink());

  // The saved configuration, then the event log it names. A store that another process
  // holds locked is waited for; one that stays locked ends the start, since watching no
  // hosts and saving the defaults over the store at exit would lose the configuration.
  const auto tell = [this](const std::string& text) {
    if (screen_.messages) screen_.messages->ReportError(text);
  };
  std::vector<std::string> loadWarnings;
  savedConfiguration_ = LoadSavedConfigurationWaiting(
      store_, &savedConfigurationError_, [this](const std::string&) { actions_->OpenLog(); }, tell,
      options_.storeLockWaitMs, &loadWarnings);
  // Values the entry rules changed on the way in, and texts kept that are not one
  // line: in the log, and told to the user.
  for (const std::string& warning : loadWarnings) {
    WriteLogText("CONFIG: WARNING " + FormatNow() + " " + warning + "\r\n");
    if (screen_.messages) screen_.messages->ReportNotice("the saved configuration: " + warning);
  }
  if (savedConfiguration_ == kSavedLocked) {
    tell(savedConfigurationError_ + "; ending, so as not to run without the saved configuration");
    return kStoreLocked;
  }
  // A store that cannot be read would have the program watch no hosts as if all were
  // well, and save the defaults over it at exit: it is set aside when the user says
  // so, or the start ends and the file stays as it is.
  if (savedConfiguration_ == kSavedUnreadable) {
    const std::string aside = DamagedStoreName(store_.path(), std::time(nullptr));
    if (!options_.damagedStore) {
      tell(savedConfigurationError_ +
           "; ending rather than watching no hosts. The file is left as it is; hostwarden --import FILE or "
           "--new-template sets it aside (renamed) and starts over");
      return kStoreDamaged;
    }
    if (!options_.damagedStore(savedConfigurationError_, aside)) return kStoreDamaged;
    std::string why;
    if (!SetDamagedStoreAside(store_, aside, &why)) {
      tell(why + "; ending, with the file left as it is");
      return kStoreDamaged;
    }
    savedConfiguration_ = kSavedNone;
    savedConfigurationError_.clear();
  }
  if (!savedConfigurationError_.empty()) tell(savedConfigurationError_);
  ApplyHostShares();  // before the first pass, which must leave other shares' hosts alone

  // The socket is open before the receiver starts, so that its first receives do not
  // fail and the reason of a failure is known at once. Without one nothing is probed
  // at all: every request would fail, and every host would turn down and raise its
  // mails and programs for nothing. The log says so beside the events. A socket handed
  // over was opened with the capability, which is gone now: it is not tried again.
  if (!options_.icmpSocket) socket_->Open();
  if (!socket_->IsOpen()) WriteLogText("ICMP: ERROR " + FormatNow() + " " + socket_->ErrorText() + "\r\n");
  // The IPv6 socket likewise; its failure is logged only when IPv6 hosts are loaded, as
  // a machine without IPv6 has no use for it.
  if (!options_.icmpSocket6) socket6_->Open();
  if (!socket6_->IsOpen()) {
    bool ipv6Hosts = false;
    for (uint32_t i = 0; i < group.count.load() && !ipv6Hosts; ++i) {
      HostRecord* h = group.Slot(i);
      ipv6Hosts = h != nullptr && !h->IsDeleted() && h->IsIpv6();
    }
    if (ipv6Hosts) WriteLogText("ICMPv6: ERROR " + FormatNow() + " " + socket6_->ErrorText() + "\r\n");
  }

  // Probing starts by itself when hosts were loaded and "Start service automatically"
  // is on.
  if (group.count.load() > 0) AutoStart();

  // The workers in their order, the probe worker last.
  serverLookup_ = std::make_unique<CServerLookup>(options_.serverNames);
  serverLookup_->SetPeriod(kServerLookupPeriodMs);
  nameResolver_ = std::make_unique<CNameResolver>(0);
  nameResolver_->SetPeriod(kNameResolverPeriodMs);
  reverse0_ = std::make_unique<CReverseResolver>(0, options_.reverseLookup, options_.reverseLookup6);
  reverse1_ = std::make_unique<CReverseResolver>(1, options_.reverseLookup, options_.reverseLookup6);
  monitor_->SetReverseResolvers(reverse0_.get(), reverse1_.get());
  sender_ = std::make_unique<CPingSender>(*socket_, 0, socket6_.get());
  receiver_ = std::make_unique<CPingReceiver>(*socket_);
  // The further senders, each with its sockets and their receivers.
  if (options_.icmpSocket) {
    moreSockets_ = options_.moreIcmpSockets;
    moreSockets6_ = options_.moreIcmpSockets6;
  } else {
    const uint32_t more = std::min(CoresAllowed(), kMaxProbeThreads) - 1;
    moreSockets_ = OpenMoreSockets(*socket_, more);
    moreSockets6_ = OpenMoreSockets(*socket6_, more);
  }
  const bool with6 = socket6_->IsOpen();
  for (size_t k = 0; k < moreSockets_.size(); ++k) {
    if (!moreSockets_[k]->IsOpen() || (with6 && (k >= moreSockets6_.size() || !moreSockets6_[k]->IsOpen()))) break;
    IcmpSocket* socket6 = with6 ? moreSockets6_[k].get() : nullptr;
    sender_->AddSender(*moreSockets_[k], socket6);
    moreReceivers_.push_back(std::make_unique<CPingReceiver>(*moreSockets_[k], static_cast<uint32_t>(k + 1)));
    if (socket6 != nullptr) {
      moreReceivers_.push_back(std::make_unique<CPingReceiver>(*socket6, static_cast<uint32_t>(k + 1)));
    }
  }
  sender_->SetThreadSetting(currentSettings->probeThreads);
  lateness_ = std::make_unique<LatenessNotice>(sender_->Lateness(), screen_.messages);
  if (socket6_->IsOpen()) receiver6_ = std::make_unique<CPingReceiver>(*socket6_);

  // The round-trip history, unless it is switched off; its writer is a worker of its
  // own, so that writing never holds up probing.
  if (currentSettings->historyDays != 0) {
    historyWriter_ = std::make_unique<CHistoryWriter>(HistoryFolder(), &window_);
    history_ = std::make_unique<History>(*historyWriter_);
    SetHistoryRecorder(history_.get());
    historyWriter_->Resume();
  }

  // A listener or sender that cannot start is told, and logged beside the events.
  exporters_->Start(*currentSettings, [&tell](const std::string& text) {
    WriteLogText("EXPORT: ERROR " + FormatNow() + " " + text + "\r\n");
    tell(text);
  });
  serverLookup_->Resume();
  nameResolver_->Resume();
  reverse0_->Resume();
  reverse1_->Resume();
  actions_->ResumeWorkers();  // mail, program, message box, sound
  receiver_->Resume();
  if (receiver6_) receiver6_->Resume();
  for (auto& receiver : moreReceivers_) receiver->Resume();
  sender_->Resume();
  started_ = true;
  return kStarted;
}

void Engine::AutoStart() {
  if (!socket_->IsOpen()) return;
  if (currentSettings && (currentSettings->startupOptions & kStartupAutoService) != 0) hostGroups[0]->paused.store(0);
}

LRESULT Engine::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Messages posted before the close sequence may still arrive: nothing follows them.
  if (closing_) return -1;
  switch (message) {
    case WM_AUTO_START:
      AutoStart();
      return 0;
    case WM_HISTORY_MINUTE:
      if (history_) {
        const uint32_t days = currentSettings ? currentSettings->historyDays : 0;
        const uint32_t hours = currentSettings ? currentSettings->historyMinuteHours : 0;
        history_->CloseMinute(static_cast<int64_t>(lParam), days != 0 ? HistoryMinuteSlots(hours) : 0,
                              HistoryHourSlots(days));
        for (const std::string& note : historyWriter_->TakeNotes()) WriteLogText("HISTORY: " + note + "\r\n");
      }
      return 0;
    case WM_PASS_END:
      // Every pass's end looks at how the passes keep the intervals (a sample a second),
      // and hands the probeThreads setting to the next pass.
      if (lateness_) lateness_->Check(static_cast<Tick>(wParam));
      if (sender_ && currentSettings) sender_->SetThreadSetting(currentSettings->probeThreads);
      break;
    case WM_HOST_SNAPSHOT: {
      auto* snapshot = reinterpret_cast<HostSnapshot*>(lParam);
      if (snapshot == nullptr || !exporters_) return -1;
      exporters_->Take(snapshot);
      snapshot->kernelDrops = socket_->KernelDrops();
      snapshot->sendErrors = socket_->SendFailures();
      for (const auto& more : moreSockets_) {
        snapshot->kernelDrops += more->KernelDrops();
        snapshot->sendErrors += more->SendFailures();
      }
      snapshot->roomWaits = sender_ ? sender_->RoomWaits() : 0;
      snapshot->probing = Probing();
      if (snapshot->historyFolder.empty()) snapshot->historyFolder = HistoryFolder();
      return 0;
    }
    default:
      break;
  }
  if (actions_ && actions_->Handles(message)) return actions_->HandleMessage(message, wParam, lParam);
  return monitor_ ? monitor_->HandleMessage(message, wParam, lParam) : 0;
}

void Engine::MinuteTick() {
  if (!started_ || closing_) return;
  actions_->MinuteTick();
  ApplyHostShares();  // hosts added or edited since
  if (hostGroups[0] != nullptr) hostGroups[0]->ReclaimRetired();
}

void Engine::DigestTick() {
  if (started_ && !closing_) actions_->DigestTick();
}

bool Engine::StartService() {
  if (hostGroups[0] == nullptr || !socket_->IsOpen()) return false;
  hostGroups[0]->paused.store(0);
  return true;
}

void Engine::StopService() {
  if (hostGroups[0] == nullptr) return;
  hostGroups[0]->paused.store(1);
  if (monitor_ && monitor_->passRunning()) SleepMs(50);
}

CMailWorker* Engine::mailWorker() { return started_ && !closing_ ? actions_->mailWorker() : nullptr; }

bool Engine::Probing() const { return hostGroups[0] != nullptr && hostGroups[0]->paused.load() == 0; }

void Engine::StopSound() {
  if (actions_) actions_->StopSound();
}

std::string Engine::SocketError() const { return socket_->IsOpen() ? std::string() : socket_->ErrorText(); }

std::string Engine::HistoryFolder() const {
  return options_.historyFolder.empty() ? DefaultHistoryFolder() : options_.historyFolder;
}

std::string Engine::ProbingNote() const { return lateness_ ? lateness_->StatusLine() : std::string(); }

uint32_t Engine::ProbeSenders() const { return sender_ ? sender_->Senders() : 1; }

LatenessFigures Engine::ProbeLateness() const { return lateness_ ? lateness_->Figures() : LatenessFigures{}; }

int Engine::HostCount() const { return static_cast<int>(ListedHostCount()); }

void Engine::Step(const char* step) {
  if (options_.closeStep) options_.closeStep(step);
}

int Engine::Close() {
  if (!started_ || closing_) return kConfigOk;
  closing_ = true;

  // Serialise, and store when something changed.
  int saved = SaveConfigImageIfChanged(store_);
  if (saved != kConfigOk && screen_.messages) {
    screen_.messages->ReportError(ConfigResultText(saved, store_.path(), store_.error()));
  }

  // Ask every worker to stop before any is joined.
  Step("stop actions");
  actions_->StopWorkers();  // sound, message box, program, mail
  Step("stop reverse resolvers");
  reverse0_->Stop();
  reverse1_->Stop();
  Step("stop probe");
  sender_->Stop();
  Step("stop receiver");
  receiver_->Stop();
  if (receiver6_) receiver6_->Stop();
  for (auto& receiver : moreReceivers_) receiver->Stop();
  Step("stop server lookup");
  serverLookup_->Stop();
  Step("stop name resolver");
  nameResolver_->Stop();
  SetHistoryRecorder(nullptr);
  if (historyWriter_) historyWriter_->Stop();  // writes what it was handed, then ends

  // The start-up entry follows "Run Hostwarden at start up".
  std::string why;
  bool atLogon = currentSettings && (currentSettings->startupOptions & kStartupRunAtLogon) != 0;
  AutostartResult entry =
      atLogon ? SetRunAtStartup(options_.autostartDir, &why) : ClearRunAtStartup(options_.autostartDir, &why);
  if (entry != kAutostartOk && screen_.messages) screen_.messages->ReportError("start-up entry: " + why);

  // A sender blocked in Send on the window would keep its worker from ending.
  window_.MarkClosing();
  // Their threads may be waiting for a snapshot from this thread: only now, with the
  // window closing, are they sure to end.
  if (exporters_->Running()) Step("stop exporters");
  exporters_->Stop();
  // The reverse resolvers are not joined: a hung lookup must not hold the close. Once
  // they tell no window anything, they may end with the process.
  reverse0_->Abandon();
  reverse1_->Abandon();

  // Join in order; a worker that did not end is kept with its thread.
  Step("join probe");
  keptWorkers_ += JoinEachOrKeep(sender_);
  Step("join receiver");
  keptWorkers_ += JoinEachOrKeep(receiver_);
  if (receiver6_) keptWorkers_ += JoinEachOrKeep(receiver6_);
  for (auto& receiver : moreReceivers_) keptWorkers_ += JoinEachOrKeep(receiver);
  Step("join name resolver");
  keptWorkers_ += JoinEachOrKeep(nameResolver_);
  Step("join actions");
  keptWorkers_ += actions_->JoinWorkers();  // mail, program, message box, sound
  Step("join server lookup");
  keptWorkers_ += JoinEachOrKeep(serverLookup_);
  Step("join history");
  keptWorkers_ += JoinEachOrKeep(historyWriter_);
  // A reverse resolver that has ended by now is reclaimed; one still in its lookup is
  // let go without a wait and left to its thread (it is not counted as kept: it no
  // longer uses anything but itself).
  JoinOrKeep(reverse0_, 0);
  JoinOrKeep(reverse1_, 0);
  actions_->CloseLog();
  hostGroups[0]->window.store(nullptr);
  return saved;
}

}  // namespace hw
