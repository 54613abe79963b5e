// The engine's own life from start to close: a private store, lock folder and autostart
// folder, and a message loop of the standard library as its window, played by the test
// thread. The hosts are on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigImage.h"
#include "config/ImageStore.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostShare.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "engine/Engine.h"
#include "platform/StdMessageLoop.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/IcmpRights.h"
#include "tests/support/RequireRoot.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

// Holds every lookup that comes until it is opened. Shared, so that a resolver still
// waiting in it when the test ends finds it whole.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool WaitArrived() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [this] { return arrived_ > 0; });
  }
  void Open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

class EngineLifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    engine.reset();
    loop.reset();
    DestroyGroups();
    currentSettings.reset();
  }

  // Stores a configuration with `hosts` loopback hosts, as an earlier run saved it.
  void StoreConfiguration(int hosts, bool autoService, const std::string& logFile = {},
                          const std::function<void(Settings&)>& more = {}) {
    currentSettings = std::make_unique<Settings>();
    if (more) more(*currentSettings);
    if (!autoService) currentSettings->startupOptions &= ~kStartupAutoService;
    currentSettings->logFileName = logFile;
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    for (int i = 0; i < hosts; ++i) {
      HostRecord* h = AddHost(0);
      h->name = "loopback " + std::to_string(i);
      h->ipAddress = htonl(0x7F000001u + static_cast<uint32_t>(i));
    }
    const int64_t length = WriteConfigImage(configImage.data(), configImage.size());
    ASSERT_GT(length, 0);
    ImageStore store(dir / "registry.db");
    ASSERT_EQ(store.SaveImageToRegistry(configImage.data(), static_cast<uint32_t>(length)), 1) << store.error();
    DestroyGroups();
    currentSettings.reset();
  }

  void StartEngine() {
    EngineOptions options;
    options.storePath = dir / "registry.db";
    options.lockDir = dir.path;
    options.autostartDir = dir / "autostart";
    options.historyFolder = dir / "history";
    options.silentSound = true;
    options.reverseLookup = [gate = gate](uint32_t, std::string& name) {
      gate->Pass();
      name = "late.example";
      return 0;
    };
    options.closeStep = [this](const char* step) { steps.emplace_back(step); };
    loop = std::make_unique<StdMessageLoop>();
    engine = std::make_unique<Engine>(std::move(options), *loop, EngineScreen{});
    loop->SetHandler(engine.get());
    ASSERT_EQ(engine->Start(), Engine::kStarted);
  }

  // Plays the window thread until pred holds or `limit` has passed.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop->Pump(10);
    }
    return true;
  }

  static HostRecord& FirstHost() { return *hostGroups[0]->Slot(RowToSlot[0]); }
  // A request of the probe worker: it records its send tick even when the socket
  // cannot send.
  static bool Probed() { return FirstHost().lastSendTick.load() != 0; }

  test::TempDir dir;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::unique_ptr<StdMessageLoop> loop;  // the engine's window; a new one for every engine
  std::unique_ptr<Engine> engine;
  std::vector<std::string> steps;
};

TEST_F(EngineLifecycle, SavedHostsAreProbedOnlyWhenTheServiceStartsAutomatically) {
  StoreConfiguration(1, false);
  StartEngine();
  EXPECT_EQ(engine->HostCount(), 1);
  EXPECT_FALSE(engine->Probing());
  // The probe worker's passes run and are refused: nothing is sent.
  EXPECT_FALSE(PumpUntil(Probed, 500ms));
  engine.reset();  // closes
  DestroyGroups();

  StoreConfiguration(1, true);
  StartEngine();
  if (engine->Transport() == IcmpTransport::kNone) GTEST_SKIP() << engine->SocketError();
  EXPECT_TRUE(engine->Probing());
  EXPECT_TRUE(PumpUntil(Probed));
}

// Without an ICMP socket nothing is probed, whatever the settings say: every request
// would fail and every host would be taken for down, with its mails. The log says why.
TEST_F(EngineLifecycle, WithoutAnIcmpSocketNothingIsProbed) {
  HW_REQUIRE_ROOT();  // to take the rights away from this thread alone
  const std::string log = dir / "events.log";
  StoreConfiguration(1, true, log);
  {
    test::ThreadWithoutIcmp without;
    ASSERT_TRUE(without.ok());
    StartEngine();
  }
  EXPECT_EQ(engine->Transport(), IcmpTransport::kNone);
  EXPECT_NE(engine->SocketError().find("no ICMP socket, so no host is probed"), std::string::npos);
  EXPECT_FALSE(engine->Probing());
  EXPECT_FALSE(engine->StartService());
  EXPECT_FALSE(engine->Probing());
  // No request goes out, so none can time out and no host can turn down.
  EXPECT_FALSE(PumpUntil(Probed, 500ms));
  EXPECT_EQ(FirstHost().probeResult.load(), kProbeNone);
  EXPECT_EQ(FirstHost().eventState, kStateChanging);
  engine.reset();
  std::ifstream in(log, std::ios::binary);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged.rfind("ICMP: ERROR ", 0), 0u) << logged;
  EXPECT_NE(logged.find("no ICMP socket, so no host is probed"), std::string::npos) << logged;
  EXPECT_EQ(logged.substr(logged.size() - 2), "\r\n");
}

// A port that nothing listens on now, for a configuration that must name one.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(EngineLifecycle, MetricsServeThisMachinesShareAndTheCloseEndsTheServer) {
  const uint16_t port = FreePort();
  StoreConfiguration(40, false, {}, [port](Settings& s) {
    s.metricsListen = "127.0.0.1:" + std::to_string(port);
    s.hostShareIndex = 2;
    s.hostShareCount = 3;
  });
  StartEngine();
  uint32_t mine = 0;
  for (uint32_t i = 0; i < 40; ++i) mine += ShareOfKey(DottedAddress(htonl(0x7F000001u + i)), 3) == 2 ? 1 : 0;
  ASSERT_GT(mine, 0u);
  // The scrape waits for the window thread, which this test plays.
  auto scrape = std::async(std::launch::async, [port] { return test::Get(port, "/metrics"); });
  ASSERT_TRUE(PumpUntil([&] { return scrape.wait_for(0ms) == std::future_status::ready; }));
  const std::string answer = scrape.get();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
  const std::string body = test::BodyOf(answer);
  EXPECT_NE(body.find("\nhostwarden_hosts_watched " + std::to_string(mine) + "\n"), std::string::npos) << body;
  size_t up = 0;
  for (size_t at = body.find("\nhostwarden_host_up{"); at != std::string::npos;
       at = body.find("\nhostwarden_host_up{", at + 1))
    ++up;
  EXPECT_EQ(up, mine);
  EXPECT_NE(body.find(",share=\"2\"}"), std::string::npos);
  // The list still holds all 40; the other shares' hosts are flagged for the pass.
  EXPECT_EQ(engine->HostCount(), 40);
  uint32_t flagged = 0;
  for (uint32_t r = 0; r < RowCount; ++r)
    flagged += (hostGroups[0]->Slot(RowToSlot[r])->flags.load() & kHostFlagOtherShare) != 0 ? 1 : 0;
  EXPECT_EQ(flagged, 40 - mine);
  engine.reset();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "stop exporters"), steps.end());
  EXPECT_LT(test::ConnectLoopback(port), 0) << "still listening after the close";
}

TEST_F(EngineLifecycle, WithoutHostsProbingWaitsForStartService) {
  StoreConfiguration(0, true);
  StartEngine();
  EXPECT_EQ(engine->HostCount(), 0);
  EXPECT_FALSE(engine->Probing());
}

TEST_F(EngineLifecycle, CloseStopsEveryWorkerBeforeJoiningAnyAndASecondCloseDoesNothing) {
  StoreConfiguration(1, true);
  StartEngine();
  ASSERT_TRUE(PumpUntil(Probed));
  EXPECT_EQ(engine->Close(), kConfigOk);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"stop actions", "stop reverse resolvers", "stop probe", "stop receiver",
                                      "stop server lookup", "stop name resolver", "join probe", "join receiver",
                                      "join name resolver", "join actions", "join server lookup", "join history"}));
  EXPECT_EQ(engine->KeptWorkers(), 0);
  const std::string entry = dir / "autostart/hostwarden.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));  // "Run Hostwarden at start up" is on

  std::filesystem::remove(entry);
  steps.clear();
  EXPECT_EQ(engine->Close(), kConfigOk);
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(EngineLifecycle, AHangingReverseLookupNeitherHoldsTheCloseNorOutlivesItsWindow) {
  StoreConfiguration(1, false);
  StartEngine();
  // A reply accounted for a host that asks for its name: a reverse resolver takes it.
  HostRecord& host = FirstHost();
  host.resolveToName = 1;
  host.pendingSince = 1000;
  host.replyTick = 1010;
  host.probeResult = kProbeReply;
  host.sentCount = 1;
  host.recvCount = 1;
  EXPECT_EQ(engine->HandleMessage(WM_PING_REPLY, 0, static_cast<LPARAM>(RowToSlot[0])), 0);
  ASSERT_TRUE(gate->WaitArrived());  // the lookup hangs

  const auto closing = std::chrono::steady_clock::now();
  engine->Close();
  // Joining the resolver would wait out Join's limit and then keep it with its thread.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(kJoinTimeoutMs));
  EXPECT_EQ(engine->KeptWorkers(), 0);  // nothing keeps the process from ending normally
  engine.reset();
  loop.reset();

  // The answer comes once the window is gone: the resolver must not tell it.
  gate->Open();
  std::this_thread::sleep_for(200ms);
}

}  // namespace
}  // namespace hw
