// An alert storm end to end: the headless program watches 2000 hosts behind one link
// in namespaces of the test's own; the link goes down, and with the mail digest on the
// mail group gets at most two mails, each within 256 KB and naming the count.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/RequireRoot.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;
using test::WaitFor;
using Child = test::ChildProcess;

class StormTest : public test::ProgramSandbox {
 protected:
  StormTest() : ProgramSandbox("storm") {}
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

int Mails(const fs::path& folder) {
  int n = 0;
  while (fs::exists(folder / (std::to_string(n + 1) + ".eml"))) ++n;
  return n;
}

TEST_F(StormTest, TwoThousandHostsDownAreAtMostTwoDigestMails) {
  HW_REQUIRE_ROOT();
  test::NetnsLab lab;
  test::Netns* prober = lab.Add("stp");
  test::Netns* target = lab.Add("stt");
  ASSERT_TRUE(prober && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "hwp0", "10.231.9.1/24", *target, "hwt0", "10.231.9.2/24")) << lab.Error();
  // The target namespace answers for a whole /21 behind the link.
  ASSERT_EQ(target->Exec({"ip", "route", "add", "local", "10.233.0.0/21", "dev", "lo"}), 0);
  ASSERT_EQ(prober->Exec({"ip", "route", "add", "10.233.0.0/21", "via", "10.231.9.2"}), 0);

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
  const fs::path log = dir_ / "events.log";
  ASSERT_EQ(Program({"--add", "10.233.0.1-10.233.7.208", "--interval", "500", "--timeout", "400"}, &out), 0) << out;
  ASSERT_EQ(Program({"--set", "smtpServer=127.0.0.1", "smtpPort=" + port, "senderAddress=hostwarden@example.test",
                     "recipients=ops@example.test:0", "logFileName=" + log.string(), "logNotify=1", "playSound=0",
                     "lostRateOn=0", "popupMessageBox=0", "sendMail=1", "mailDigest=1", "digestWaitSeconds=5",
                     "digestIntervalSeconds=10"},
                    &out),
            0)
      << out;

  const fs::path output = dir_ / "headless.txt";
  Child program({"ip", "netns", "exec", prober->Name(), HOSTWARDEN_BINARY, "--headless"}, env_, output);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("watching 2000 hosts;") != std::string::npos; }, 60s))
      << ReadFile(output);
  // Every host answers a few times (up from its first reply: no event, no mail).
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(Mails(dir_ / "mail"), 0) << ReadFile(log);

  ASSERT_EQ(target->Exec({"ip", "link", "set", "hwt0", "down"}), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(log), "point is down\r\n") == 2000; }, 120s))
      << Count(ReadFile(log), "point is down\r\n") << " down events";
  const double lastEventSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WaitFor([&] { return Mails(dir_ / "mail") >= 1; }, 60s)) << ReadFile(output);
  const double firstMailSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Longer than the wait and the interval together: whatever digest could still come
  // has come by then.
  std::this_thread::sleep_for(20s);

  const int mails = Mails(dir_ / "mail");
  std::cout << "2000 hosts down: " << mails << " mail(s); the last down event within " << lastEventSeconds
            << " s, the first mail within " << firstMailSeconds << " s of the link going down\n";
  EXPECT_GE(mails, 1);
  EXPECT_LE(mails, 2);
  uint64_t counted = 0;
  for (int i = 1; i <= mails; ++i) {
    const std::string mail = ReadFile(dir_ / "mail" / (std::to_string(i) + ".eml"));
    EXPECT_LE(mail.size(), 300u * 1024) << "mail " << i;  // the body's 256 KB and the headers
    EXPECT_NE(ReadFile(dir_ / "mail" / (std::to_string(i) + ".env")).find("ops@example.test"), std::string::npos);
    const size_t subject = mail.find("Subject: Hostwarden: ");
    ASSERT_NE(subject, std::string::npos) << mail.substr(0, 2000);
    counted += std::stoull(mail.substr(subject + std::string("Subject: Hostwarden: ").size()));
    std::cout << "mail " << i << ", " << mail.size() << " bytes, as received (first 20 lines):\n";
    std::istringstream lines(mail);
    std::string line;
    for (int n = 0; n < 20 && std::getline(lines, line); ++n) std::cout << "  " << line << "\n";
  }
  EXPECT_EQ(counted, 2000u);  // the subjects name every host that went down
  EXPECT_EQ(Count(ReadFile(log), "MAIL: OK "), static_cast<size_t>(mails));

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

}  // namespace
}  // namespace hw
