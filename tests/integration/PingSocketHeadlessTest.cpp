// The headless program as a user without any privilege runs it (uid 65534, no
// capabilities): over the ping socket where the namespace's net.ipv4.ping_group_range
// allows it, and where nothing allows an ICMP socket, not at all: no probe, no event,
// no mail, one clear message and status 6. --check tells which socket may open.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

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
using test::WaitFor;

// Expected from --headless and --check alike when neither the raw nor the ping socket opens; any
// other outcome tested here ends with 0.
constexpr int kNoIcmpSocketStatus = 6;

using test::ReadFile;
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Configure must come before any run through AsNobody: it writes the settings as root, and only
// its closing chown lets uid 65534 use them.
class PingSocketHeadlessTest : public test::ProgramSandbox {
 protected:
  PingSocketHeadlessTest() : ProgramSandbox("pingsock") {}

  // The program as uid 65534 without capabilities; in netns when one is given.
  std::vector<std::string> AsNobody(const std::vector<std::string>& args, const std::string& netns) {
    std::vector<std::string> argv;
    // The namespace is entered first, while still root, because setpriv then gives up the rights
    // that ip netns exec needs. An empty netns leaves this prefix out and the program stays in the
    // caller's namespace.
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    // Supplementary groups go too, since the kernel matches them against ping_group_range as well
    // as the main group.
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"})
      argv.push_back(a);
    argv.push_back(HOSTWARDEN_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Configures the hosts and settings as root, then hands the folders to 65534.
  void Configure(const std::vector<std::vector<std::string>>& commands) {
    // Each inner list is one complete run of the program, in the given order, so {"--add", ...}
    // followed by {"--set", ...} makes two runs.
    for (const auto& args : commands) {
      std::vector<std::string> argv = {HOSTWARDEN_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      std::string out;
      ASSERT_EQ(Run(argv, &out), 0) << out;
    }
    // Done after the last root run, so that files those runs created change hands too.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    // The recursive iterator yields what lies below dir_ but not dir_ itself; without this, uid
    // 65534 could not create new files in it.
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  }
};

TEST_F(PingSocketHeadlessTest, ANormalUserWatchesOverThePingSocket) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("psp");
  Netns* target = lab.Add("pst");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "psp0", "10.231.8.1/24", *target, "pst0", "10.231.8.2/24")) << lab.Error();
  // A new namespace starts with the empty range "1 0"; this one takes in every group, 65534
  // included.
  ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  Configure({{"--add", "10.231.8.2", "--name", "Peer", "--interval", "200", "--timeout", "300"},
             {"--set", "playSound=0", "lostRateOn=0"}});

  fs::path output = dir_ / "headless.txt";
  ChildProcess program(AsNobody({"--headless"}, prober->Name()), env_, output.string());
  ASSERT_TRUE(program.Started());
  // The transport check that follows does not wait, so it relies on that text being written by the
  // time this one appears.
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "watching 1 host;"); }, 30s)) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(output), "ICMP over the ping socket (datagram);")) << ReadFile(output);
  // Seeing the host up first makes the later "point is down" a real change, not a host that never
  // answered.
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "Peer 10.231.8.2 up, "); }, 30s)) << ReadFile(output);

  ASSERT_EQ(target->Exec({"ip", "link", "set", "pst0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "point is down"); }, 60s)) << ReadFile(output);
  // Status 0 shows that the program handles SIGTERM and ends by itself.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

// Where the program may open neither socket, every request would fail and every host
// turn down, with its mails: it probes nothing, says why and how to allow one, and ends.
TEST_F(PingSocketHeadlessTest, WithoutAnyIcmpSocketNothingIsProbedAndNoMailGoesOut) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("psn");  // a new namespace: ping sockets closed to all
  ASSERT_TRUE(prober) << lab.Error();
  ChildProcess smtp({"ip", "netns", "exec", prober->Name(), "/usr/bin/python3", SMTP_SERVER_SCRIPT,
                     (dir_ / "mail").string(), "user", "secret"},
                    {}, (dir_ / "smtp.txt").string());
  ASSERT_TRUE(smtp.Started());
  std::string port;
  // The server's first word of output must be all digits to count as its port. An empty file or an
  // error text keeps the wait going until it fails and shows the output.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::istringstream in(ReadFile(dir_ / "smtp.txt"));
        return static_cast<bool>(in >> port) && port.find_first_not_of("0123456789") == std::string::npos;
      },
      30s))
      << ReadFile(dir_ / "smtp.txt");
  fs::path log = dir_ / "events.log";
  // Runs after the server has started, as smtpPort is known only then. With a recipient set, a
  // host wrongly reported down would have somewhere to send its mail.
  Configure({{"--add", "127.0.0.1", "--name", "Self", "--interval", "200", "--timeout", "300"},
             {"--add", "10.231.9.2", "--name", "Away", "--interval", "200", "--timeout", "300"},
             {"--set", "smtpServer=127.0.0.1", "smtpPort=" + port, "senderAddress=hostwarden@example.test",
              "recipients=ops@example.test:0", "logFileName=" + log.string(), "playSound=0", "lostRateOn=0"}});

  std::string out;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(AsNobody({"--headless"}, prober->Name()), &out), kNoIcmpSocketStatus) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "it must end at once, not probe";
  // "1 0" is an empty range, its low end above its high end, so no group matches.
  for (const char* part : {"hostwarden: no ICMP socket, so no host is probed", "needs root or CAP_NET_RAW",
                           "net.ipv4.ping_group_range (\"1 0\")",
                           "sudo sysctl -w net.ipv4.ping_group_range=", "sudo setcap cap_net_raw+ep /"}) {
    EXPECT_TRUE(Has(out, part)) << part << " in: " << out;
  }
  EXPECT_FALSE(Has(out, "watching")) << out;
  EXPECT_FALSE(Has(out, "EVENT:")) << out;

  // Several intervals and timeouts later, still nothing: no event, no mail.
  std::this_thread::sleep_for(3s);
  const std::string logged = ReadFile(log);
  // Finding the error here also proves that the log is written, which gives the absence checks
  // below their meaning.
  EXPECT_TRUE(Has(logged, "ICMP: ERROR ")) << logged;
  EXPECT_TRUE(Has(logged, "no ICMP socket, so no host is probed")) << logged;
  EXPECT_FALSE(Has(logged, "point is down")) << logged;
  EXPECT_FALSE(Has(logged, "MAIL:")) << logged;
  EXPECT_TRUE(fs::is_empty(dir_ / "mail")) << "a mail went out";
}

TEST_F(PingSocketHeadlessTest, CheckTellsWhichSocketMayOpen) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* open = lab.Add("pco");
  Netns* closed = lab.Add("pcc");
  ASSERT_TRUE(open && closed) << lab.Error();
  // A range of exactly one group, the one AsNobody sets with --regid; closed keeps its default "1
  // 0".
  ASSERT_EQ(open->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=65534 65534"}), 0);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int status;
    std::vector<std::string> said;
  };
  // One open socket is enough for status 0: the second case passes although raw is refused. In the
  // third the two refusals differ, "Operation not permitted" for raw and "Permission denied" for
  // ping.
  const Case cases[] = {
      {"root",
       {HOSTWARDEN_BINARY, "--check"},
       0,
       {"raw socket (SOCK_RAW): open\n", "Hostwarden probes over the raw socket\n"}},
      {"nobody where its group may open ping sockets",
       AsNobody({"--check"}, open->Name()),
       0,
       {"raw socket (SOCK_RAW): refused (Operation not permitted): it needs root or CAP_NET_RAW\n",
        "ping socket (SOCK_DGRAM): open\n", "Hostwarden probes over the ping socket (datagram)\n"}},
      {"nobody where nothing may open",
       AsNobody({"--check"}, closed->Name()),
       kNoIcmpSocketStatus,
       {"raw socket (SOCK_RAW): refused",
        "ping socket (SOCK_DGRAM): refused (Permission denied): no group of this "
        "user is in net.ipv4.ping_group_range (\"1 0\")\n",
        "hostwarden: no ICMP socket, so no host is probed", "setcap cap_net_raw+ep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Run(c.argv, &out), c.status) << out;
    // Parts ending in \n also pin the end of the line, so "open\n" does not match a line that goes
    // on after "open".
    for (const auto& part : c.said) EXPECT_TRUE(Has(out, part)) << part << " in: " << out;
  }
}

}  // namespace
}  // namespace hw
