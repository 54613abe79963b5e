// The headless program watching an IPv6 host end to end, on both transports: as root
// over the raw ICMPv6 socket, and as a user without any privilege (uid 65534) over the
// ICMPv6 ping socket that net.ipv4.ping_group_range opens. The host answers, its link
// goes away ("point is down") and comes back ("point is up"); the log names it by its
// RFC 5952 text. Only 2001:db8::/32 addresses, in namespaces of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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
using test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Runner {
  const char* name;
  bool asNobody;
  const char* transport;  // as the start line names it
};

class Ipv6HeadlessTest : public test::ProgramSandbox, public ::testing::WithParamInterface<Runner> {
 protected:
  Ipv6HeadlessTest() : ProgramSandbox("ipv6") {}
  std::vector<std::string> Headless(const std::string& netns, const char* command = "--headless") {
    std::vector<std::string> argv = {"ip", "netns", "exec", netns};
    if (GetParam().asNobody) {
      for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"})
        argv.push_back(a);
    }
    argv.push_back(HOSTWARDEN_BINARY);
    argv.push_back(command);
    return argv;
  }
};

TEST_P(Ipv6HeadlessTest, AnIpv6HostGoesDownAndComesBackUp) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("v6p");
  Netns* target = lab.Add("v6t");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "v6p0", "2001:db8:71::1/64", *target, "v6t0", "2001:db8:71::2/64")) << lab.Error();
  // Linux drops a link's IPv6 addresses when it goes down, unless told to keep them.
  ASSERT_EQ(target->Exec({"sysctl", "-qw", "net.ipv6.conf.v6t0.keep_addr_on_down=1"}), 0);
  if (GetParam().asNobody) {
    ASSERT_EQ(prober->Exec({"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
  }
  fs::path log = dir_ / "events.log";
  std::string out;
  ASSERT_EQ(Program({"--add", "2001:DB8:71:0::2", "--name", "Peer6", "--interval", "200", "--timeout", "300"}, &out), 0)
      << out;
  EXPECT_EQ(out, "added 2001:db8:71::2\n");
  ASSERT_EQ(Program({"--set", "playSound=0", "lostRateOn=0", "logFileName=" + log.string()}, &out), 0) << out;
  if (GetParam().asNobody) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  }

  // --check names the socket each family gets here.
  std::string check;
  ASSERT_EQ(Run(Headless(prober->Name(), "--check"), &check), 0) << check;
  EXPECT_TRUE(Has(check, std::string("Hostwarden probes IPv6 hosts over the ") + GetParam().transport + "\n")) << check;
  EXPECT_TRUE(Has(check, std::string("Hostwarden probes over the ") + GetParam().transport + "\n")) << check;

  fs::path output = dir_ / "headless.txt";
  ChildProcess program(Headless(prober->Name()), env_, output.string());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "watching 1 host;"); }, 30s)) << ReadFile(output);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "IPv6 hosts: ICMPv6 over the "); }, 30s)) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(output), std::string("IPv6 hosts: ICMPv6 over the ") + GetParam().transport + "\n"))
      << ReadFile(output);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "Peer6 2001:db8:71::2 up, "); }, 30s)) << ReadFile(output);

  ASSERT_EQ(target->Exec({"ip", "link", "set", "v6t0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "point is down"); }, 60s)) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(log), "   Peer6    2001:db8:71::2    point is down\r\n")) << ReadFile(log);

  ASSERT_EQ(target->Exec({"ip", "link", "set", "v6t0", "up"}), 0);
  ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(output), "point is up"); }, 60s)) << ReadFile(output);
  EXPECT_TRUE(Has(ReadFile(log), "   Peer6    2001:db8:71::2    point is up\r\n")) << ReadFile(log);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, Ipv6HeadlessTest,
                         ::testing::Values(Runner{"RootOverTheRawSocket", false, "raw socket"},
                                           Runner{"NobodyOverThePingSocket", true, "ping socket (datagram)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hw
