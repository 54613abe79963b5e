// The program as the package installs it, with cap_net_raw on its file, started by a
// user without any privilege (uid 65534): the capability opens the raw ICMP socket at
// start and is gone before Qt starts, so that a plugin the caller names is not loaded
// and, were it loaded, could open no packet socket; the program probes all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/RequireRoot.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::Netns;
using test::NetnsLab;
using test::ReadFile;
using test::RunCommand;
using test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kNoCapabilities = "0000000000000000";

class CapabilityDropTest : public test::ProgramSandbox {
 protected:
  CapabilityDropTest() : ProgramSandbox("capdrop") {}

  // program as uid 65534, with no capability of its own, in netns.
  static std::vector<std::string> AsNobody(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& netns) {
    std::vector<std::string> argv = {"ip", "netns", "exec", netns};
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"})
      argv.push_back(a);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Configures one host and the settings as root, then hands the folders to 65534.
  void Configure(const std::string& address) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--add", address, "--name", "Peer", "--interval", "200", "--timeout", "300"},
          std::vector<std::string>{"--set", "playSound=0", "lostRateOn=0"}}) {
      std::vector<std::string> argv = {HOSTWARDEN_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      std::string out;
      ASSERT_EQ(Run(argv, &out), 0) << out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  }

  // A copy of the program with cap_net_raw+ep on its file, in a root-owned folder of
  // the test's own; "" when this file system keeps no capability (skip is set).
  std::string CapableCopy() {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::path copy = bin / "hostwarden";
    fs::copy_file(HOSTWARDEN_BINARY, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::string out;
    if (RunCommand({"setcap", "cap_net_raw+ep", copy.string()}, &out) != 0) return {};
    std::string caps;
    if (RunCommand({"getcap", copy.string()}, &caps) != 0 || !Has(caps, "cap_net_raw=ep")) return {};
    return copy.string();
  }

  // The capability lines of the running program whose file is `program`.
  static std::map<std::string, std::string> CapabilitiesOf(const std::string& program) {
    std::map<std::string, std::string> sets;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(program)) continue;
      std::istringstream status(ReadFile(entry.path() / "status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cap", 0) != 0) continue;
        size_t colon = line.find(':');
        sets[line.substr(0, colon)] = line.substr(line.find_first_not_of(" \t", colon + 1));
      }
    }
    return sets;
  }

  // The plugin of the caller in a plugin folder of the test's own, and the variables
  // that name it to Qt, for the desktop program offscreen.
  std::map<std::string, std::string> PluginEnvironment(const fs::path& record) {
    fs::path generic = dir_ / "plugins" / "generic";
    fs::create_directories(generic);
    fs::copy_file(CAPABILITY_PROBE_PLUGIN, generic / fs::path(CAPABILITY_PROBE_PLUGIN).filename());
    std::map<std::string, std::string> env = env_;
    env["QT_PLUGIN_PATH"] = (dir_ / "plugins").string();
    env["QT_QPA_GENERIC_PLUGINS"] = "hwcapabilityprobe";
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["DISPLAY"] = ":hostwarden-test-none";
    env["HW_CAPABILITY_RECORD"] = record.string();
    return env;
  }
};

TEST_F(CapabilityDropTest, APluginOfTheCallerGetsNoCapabilityAndTheDesktopStillProbes) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("cdp");  // ping sockets closed: only the raw socket can probe
  Netns* target = lab.Add("cdt");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "cdp0", "10.231.14.1/24", *target, "cdt0", "10.231.14.2/24")) << lab.Error();
  Configure("10.231.14.2");
  std::string copy = CapableCopy();
  if (copy.empty()) GTEST_SKIP() << "the file system of " << dir_ << " keeps no file capability (setcap)";
  fs::path record = dir_ / "plugin-record.txt";
  std::map<std::string, std::string> env = PluginEnvironment(record);
  // Qt and D-Bus keep caches until the process ends, which LeakSanitizer would report
  // (as for the window tests); other faults still end the program.
  env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);

  // Without the capability the plugin loads, and can do no more than its caller: this
  // shows the plugin and its variables work here.
  {
    ChildProcess plain(AsNobody(HOSTWARDEN_BINARY, {}, prober->Name()), env, (dir_ / "plain.txt").string());
    ASSERT_TRUE(plain.Started());
    ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(record), "AF_PACKET: "); }, 30s)) << ReadFile(dir_ / "plain.txt");
    EXPECT_TRUE(Has(ReadFile(record), std::string("CapEff:\t") + kNoCapabilities)) << ReadFile(record);
    EXPECT_TRUE(Has(ReadFile(record), "AF_PACKET: Operation not permitted")) << ReadFile(record);
    plain.Signal(SIGTERM);
    EXPECT_EQ(plain.Wait(30s), 0) << ReadFile(dir_ / "plain.txt");
  }
  fs::remove(record);

  fs::path output = dir_ / "desktop.txt";
  ChildProcess program(AsNobody(copy, {}, prober->Name()), env, output.string());
  ASSERT_TRUE(program.Started());
  std::string status;
  ASSERT_TRUE(WaitFor(
      [&] {
        Run(AsNobody(HOSTWARDEN_BINARY, {"--status"}, prober->Name()), &status);
        return Has(status, "probing 1 host: 1 up");
      },
      60s))
      << status << ReadFile(output);

  std::map<std::string, std::string> sets = CapabilitiesOf(copy);
  ASSERT_FALSE(sets.empty()) << "the program is not running";
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(sets[set], kNoCapabilities) << set;
  // Started with the capability (AT_SECURE), the program names Qt no plugin folder of
  // the caller's: the plugin is never loaded.
  EXPECT_FALSE(fs::exists(record)) << "the caller's plugin was loaded: " << ReadFile(record);
  if (fs::exists(record)) {
    EXPECT_TRUE(Has(ReadFile(record), std::string("CapEff:\t") + kNoCapabilities)) << ReadFile(record);
    EXPECT_TRUE(Has(ReadFile(record), "AF_PACKET: Operation not permitted")) << ReadFile(record);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

// Headless, the raw socket opened with the capability at start carries every probe,
// with no capability left.
TEST_F(CapabilityDropTest, HeadlessProbesOverTheRawSocketWithoutAnyCapabilityLeft) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("chp");
  Netns* target = lab.Add("cht");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "chp0", "10.231.15.1/24", *target, "cht0", "10.231.15.2/24")) << lab.Error();
  Configure("10.231.15.2");
  std::string copy = CapableCopy();
  if (copy.empty()) GTEST_SKIP() << "the file system of " << dir_ << " keeps no file capability (setcap)";

  fs::path output = dir_ / "headless.txt";
  ChildProcess program(AsNobody(copy, {"--headless"}, prober->Name()), env_, output.string());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "watching 1 host;"); }, 30s)) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(output), "ICMP over the raw socket;")) << ReadFile(output);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "Peer 10.231.15.2 up, "); }, 30s)) << ReadFile(output);
  std::map<std::string, std::string> sets = CapabilitiesOf(copy);
  ASSERT_FALSE(sets.empty()) << "the program is not running";
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(sets[set], kNoCapabilities) << set;

  // The host still answers after the drop: it goes down when its link does.
  ASSERT_EQ(target->Exec({"ip", "link", "set", "cht0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "point is down"); }, 60s)) << ReadFile(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

}  // namespace
}  // namespace hw
