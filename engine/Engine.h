#pragma once
// The program's life without any window: the single-instance guard, the settings and
// the host table, the saved configuration, the event log, every worker in its order,
// the automatic start of probing, the minute tasks, and the close sequence that saves
// the configuration and stops and joins the workers in their order. The desktop
// program and the headless runner drive the same Engine from their window thread.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ImageStore.h"
#include "core/ViewInterfaces.h"
#include "engine/SavedConfiguration.h"
#include "platform/IcmpSocket.h"
#include "platform/InstanceLock.h"
#include "platform/MessageTarget.h"
#include "probe/PassLateness.h"
#include "probe/ReverseResolver.h"

namespace hw {

class HostMonitor;
class CMailWorker;
class CPingSender;
class CPingReceiver;
class CNameResolver;
class CReverseResolver;
class CServerLookup;
class CHistoryWriter;
class History;
class EngineActions;
class LatenessNotice;
class Exporters;
class EventBoxScreen;

struct EngineOptions {
  std::string storePath;                   // empty: the default store
  std::string lockDir;                     // empty: the default lock folder
  std::string autostartDir;                // empty: the default autostart folder
  std::string historyFolder;               // empty: the default round-trip history folder
  std::array<std::string, 2> serverNames;  // the hourly server lookup; empty: none
  bool silentSound = false;                // alarms wait instead of sounding (tests)
  ReverseLookup reverseLookup;             // the reverse resolvers' lookup; empty: the system's
  ReverseLookup6 reverseLookup6;           // the same for IPv6 addresses
  // How long a store that another process holds locked at start is waited for.
  uint32_t storeLockWaitMs = kStoreLockWaitMs;
  // The ICMP socket that main opened at start, while it still held the capability the
  // raw socket needs, and that stays open for the program's whole life; null: the
  // engine opens one of its own at Start.
  std::shared_ptr<IcmpSocket> icmpSocket;
  // The same for the IPv6 hosts (an AF_INET6 socket); null: the engine opens one.
  std::shared_ptr<IcmpSocket> icmpSocket6;
  // The sockets of the further senders (OpenMoreSockets), opened likewise with the
  // socket above, each family in order; without icmpSocket the engine opens its own,
  // up to the cores allowed. The senders take as many as both families have (as
  // many as the IPv4 ones while there is no IPv6 socket).
  std::vector<std::shared_ptr<IcmpSocket>> moreIcmpSockets;
  std::vector<std::shared_ptr<IcmpSocket>> moreIcmpSockets6;
  // Asked on the window thread when the saved configuration exists but cannot be read
  // (detail says why, naming the file): true sets the file aside under the name aside
  // (renamed, never deleted) and starts with the defaults and no hosts; false, or none
  // given, ends the start with kStoreDamaged and nothing written.
  std::function<bool(const std::string& detail, const std::string& aside)> damagedStore;
  // Tests only: told each step of the close sequence as it is taken ("stop probe",
  // "join receiver", ...).
  std::function<void(const char* step)> closeStep;
};

// How often the window thread asks for the mail digests that are due.
inline constexpr uint32_t kDigestTickMs = 1000;

// The screen the engine reports to; any of them may be null.
struct EngineScreen {
  HostRows* rows = nullptr;
  EventList* events = nullptr;
  UserMessages* messages = nullptr;
  // Event boxes that stay open without holding the worker, with their bound; null: the
  // boxes of messages, one at a time.
  EventBoxScreen* boxes = nullptr;
};

class Engine : public MessageHandler {
 public:
  enum StartResult : int {
    kStarted = 0,
    kAlreadyRunning = 1,  // another instance holds the guard: end silently
    kGuardFailed = -1,    // the guard's lock file could not be used (guardError says why)
    kNoHostTable = -2,    // "No idle item, Please exit and try it later!"
    kStoreLocked = -3,    // another process kept the store locked; the user was told
    kStoreDamaged = -4,   // the store cannot be read and was not set aside; the user was
                          // told (without damagedStore) and nothing was written
  };

  // window: the window thread's message target; its handler must be this engine.
  Engine(EngineOptions options, MessageTarget& window, EngineScreen screen);
  ~Engine() override;

  // The start-up sequence. After kStarted the workers run and, when hosts were loaded
  // and "Start service automatically" is on, probing too.
  int Start();
  // The close sequence, once; a second call does nothing. Returns the configuration
  // save's result (kConfigOk when nothing needed saving).
  int Close();

  // The frame's 60-second timer: summary block, then repeated down mails.
  void MinuteTick();
  // Every kDigestTickMs: the mail digests that are due are sent.
  void DigestTick();
  // Probing starts; false (and nothing changes) without an ICMP socket, since every
  // request would fail and every host be taken for down.
  bool StartService();
  void StopService();
  bool Probing() const;
  void StopSound();

  // Messages for the host list view and the frame, on the window thread.
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

  // "" while the ICMP socket is open, else why it is not and how to allow one.
  std::string SocketError() const;
  // The socket that carries the requests; kNone means nothing is probed.
  IcmpTransport Transport() const { return socket_->Transport(); }
  // The same for the IPv6 hosts.
  IcmpTransport Transport6() const { return socket6_->Transport(); }
  std::string SocketError6() const { return socket6_->IsOpen() ? std::string() : socket6_->ErrorText(); }
  int SavedConfiguration() const { return savedConfiguration_; }
  const std::string& SavedConfigurationError() const { return savedConfigurationError_; }
  const std::string& guardError() const { return guardError_; }
  int HostCount() const;
  ImageStore& store() { return store_; }
  HostMonitor* monitor() { return monitor_.get(); }
  // The mail worker, for a window that sends a mail of its own (the Setup page's test
  // mail); null before Start and from Close on.
  CMailWorker* mailWorker();
  // Workers whose thread did not end within Join's limit and still runs (a lookup or a
  // mail session that hangs). They may still use the window and the screen, so the
  // process must end without destroying those.
  int KeptWorkers() const { return keptWorkers_; }
  // The folder of the round-trip histories (the History windows read it).
  std::string HistoryFolder() const;
  // While probing falls behind the hosts' intervals, the line that says so, else "".
  std::string ProbingNote() const;
  // How probing keeps the hosts' intervals (achieved and asked mean period, behind),
  // for the metrics.
  LatenessFigures ProbeLateness() const;
  // The senders the last probe pass was split between (1 before the first).
  uint32_t ProbeSenders() const;

 private:
  void AutoStart();
  void Step(const char* step);

  EngineOptions options_;
  MessageTarget& window_;
  EngineScreen screen_;
  InstanceLock guard_;

 public:
  // After kAlreadyRunning: the running instance's pid, 0 when it could not be told.
  pid_t RunningPid() const { return guard_.holderPid(); }
  // The file the configuration is kept in.
  const std::string& StorePath() const { return store_.path(); }

 private:
  std::string guardError_;
  ImageStore store_;
  int savedConfiguration_ = 0;
  std::string savedConfigurationError_;
  bool started_ = false;
  bool closing_ = false;
  int keptWorkers_ = 0;

  // Never closed and opened again while the program runs: without the capability, a
  // new raw socket could not be had.
  std::shared_ptr<IcmpSocket> socket_;
  std::shared_ptr<IcmpSocket> socket6_;
  // The further senders' sockets and their receivers.
  std::vector<std::shared_ptr<IcmpSocket>> moreSockets_;
  std::vector<std::shared_ptr<IcmpSocket>> moreSockets6_;
  std::vector<std::unique_ptr<CPingReceiver>> moreReceivers_;
  std::unique_ptr<EngineActions> actions_;
  std::unique_ptr<HostMonitor> monitor_;
  std::unique_ptr<CServerLookup> serverLookup_;
  std::unique_ptr<CNameResolver> nameResolver_;
  std::unique_ptr<CReverseResolver> reverse0_;
  std::unique_ptr<CReverseResolver> reverse1_;
  std::unique_ptr<CPingReceiver> receiver_;
  std::unique_ptr<CPingReceiver> receiver6_;  // while the IPv6 socket is open
  std::unique_ptr<CPingSender> sender_;
  std::unique_ptr<CHistoryWriter> historyWriter_;
  std::unique_ptr<History> history_;
  std::unique_ptr<LatenessNotice> lateness_;
  // The metrics and alerts for other machines (engine/Exporters.h).
  std::unique_ptr<Exporters> exporters_;
};

}  // namespace hw
