// The headless program as a new user meets it: configured from the command line,
// watching a test host in a namespace of its own, with alert mail going to a real SMTP
// server on the namespace's loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

extern char** environ;

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Netns;
using test::NetnsLab;

using test::ReadFile;
using Child = test::ChildProcess;
using test::WaitFor;

class HeadlessTest : public test::ProgramSandbox {
 protected:
  HeadlessTest() : ProgramSandbox("headless") {}
};

TEST_F(HeadlessTest, WatchesAHostThroughAnOutageWithLogAndMail) {
  HW_REQUIRE_ROOT();
  NetnsLab lab;
  Netns* prober = lab.Add("hlp");
  Netns* target = lab.Add("hlt");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "hwp0", "10.231.7.1/24", *target, "hwt0", "10.231.7.2/24")) << lab.Error();

  // The SMTP server listens on the prober namespace's own loopback.
  Child smtp({"ip", "netns", "exec", prober->Name(), "/usr/bin/python3", SMTP_SERVER_SCRIPT, (dir_ / "mail").string(),
              "user", "secret"},
             {}, dir_ / "smtp.txt");
  ASSERT_TRUE(smtp.Started());
  std::string port;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::istringstream in(ReadFile(dir_ / "smtp.txt"));
        return static_cast<bool>(in >> port) && port.find_first_not_of("0123456789") == std::string::npos;
      },
      30s))
      << ReadFile(dir_ / "smtp.txt");

  std::string out;
  fs::path log = dir_ / "events.log";
  ASSERT_EQ(Program({"--add", "10.231.7.2", "--name", "Test Host", "--interval", "200", "--timeout", "300"}, &out), 0)
      << out;
  ASSERT_EQ(Program({"--set", "smtpServer=127.0.0.1", "smtpPort=" + port, "senderAddress=hostwarden@example.test",
                     "recipients=ops@example.test:0", "logFileName=" + log.string(), "playSound=0", "lostRateOn=0"},
                    &out),
            0)
      << out;

  fs::path output = dir_ / "headless.txt";
  Child program({"ip", "netns", "exec", prober->Name(), HOSTWARDEN_BINARY, "--headless"}, env_, output);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("watching 1 host;") != std::string::npos; }, 30s))
      << ReadFile(output);

  // A second instance ends at once, says which one runs, and fails; a change from the
  // command line is refused while this one runs.
  std::string second;
  EXPECT_EQ(Program({"--headless"}, &second, prober->Name()), 4);
  EXPECT_EQ(second,
            "hostwarden: Hostwarden already runs (pid " + std::to_string(program.Pid()) + "); --status shows it\n");
  EXPECT_EQ(Program({"--add", "10.231.7.3"}, &out), 4) << out;

  // Let the host answer for a while (it is up from its first reply: no event), then
  // take its link away.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(ReadFile(output).find("EVENT:"), std::string::npos) << ReadFile(output);
  ASSERT_EQ(target->Exec({"ip", "link", "set", "hwt0", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("point is down") != std::string::npos; }, 60s))
      << ReadFile(output);
  EXPECT_NE(ReadFile(log).find("   Test Host    10.231.7.2    point is down\r\n"), std::string::npos) << ReadFile(log);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "mail" / "1.env"); }, 60s)) << ReadFile(output);
  std::string mail = ReadFile(dir_ / "mail" / "1.eml");
  EXPECT_NE(mail.find("Subject: the host of 10.231.7.2 is down"), std::string::npos) << mail;
  EXPECT_NE(mail.find("the name is Test Host"), std::string::npos) << mail;
  EXPECT_NE(mail.find("the EVENT is point is down"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("<NAME>"), std::string::npos) << mail;
  EXPECT_NE(ReadFile(dir_ / "mail" / "1.env").find("ops@example.test"), std::string::npos);
  EXPECT_NE(ReadFile(log).find("MAIL: OK 127.0.0.1 the host of 10.231.7.2 is down (queued)\r\n"), std::string::npos);

  // The link comes back.
  ASSERT_EQ(target->Exec({"ip", "link", "set", "hwt0", "up"}), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("point is up") != std::string::npos; }, 60s))
      << ReadFile(output);
  EXPECT_NE(ReadFile(log).find("   Test Host    10.231.7.2    point is up\r\n"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "mail" / "2.env"); }, 60s));
  EXPECT_NE(ReadFile(dir_ / "mail" / "2.eml").find("Subject: the host of 10.231.7.2 is up"), std::string::npos);

  // SIGTERM ends it through the close sequence; a new start finds the same hosts.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
  ASSERT_EQ(Program({"--list"}, &out), 0);
  EXPECT_NE(out.find("10.231.7.2"), std::string::npos) << out;
  EXPECT_NE(out.find("Test Host"), std::string::npos) << out;
}

TEST_F(HeadlessTest, WithoutHostsItSaysHowToAddOne) {
  fs::path output = dir_ / "empty.txt";
  Child program({HOSTWARDEN_BINARY, "--headless"}, env_, output);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("No hosts are configured") != std::string::npos; }, 30s))
      << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("hostwarden --add"), std::string::npos);
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

}  // namespace
}  // namespace hw
