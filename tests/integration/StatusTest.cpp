// A first run as a new user sees it: the headless program tells each host's state as it
// first settles, and `hostwarden --status` asks the running instance for its live host
// table over the local socket; without an instance it says so and fails. The program
// runs in a network namespace of the test's own, watching its loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/CommandLine.h"
#include "engine/InstanceSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/RequireRoot.h"

extern char** environ;

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ReadFile;
using Child = test::ChildProcess;
using test::WaitFor;

class StatusTest : public test::ProgramSandbox {
 protected:
  StatusTest() : ProgramSandbox("status") {}
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(StatusTest, TheRunningInstanceAnswersWithItsLiveHostTable) {
  HW_REQUIRE_ROOT();
  test::NetnsLab lab;
  test::Netns* ns = lab.Add("sts");
  ASSERT_NE(ns, nullptr) << lab.Error();
  std::string out;
  ASSERT_EQ(Program({"--add", "127.0.0.1", "--name", "this machine", "--interval", "200"}, &out), 0) << out;

  // Nobody runs yet: a plain message and a failure, nothing else.
  std::string socket = (dir_ / "run" / "hostwarden.socket").string();
  EXPECT_EQ(Program({"--status"}, &out), kExitNoInstance);
  EXPECT_EQ(out, "No Hostwarden instance is running (nothing answers at " + socket + ")\n");

  fs::path output = dir_ / "headless.txt";
  Child program({"ip", "netns", "exec", ns->Name(), HOSTWARDEN_BINARY, "--headless"}, env_, output);
  ASSERT_TRUE(program.Started());
  // The host answers from its first request, which raises no event: the runner tells
  // its state when it first settles.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("this machine 127.0.0.1 up, ") != std::string::npos; }, 30s))
      << ReadFile(output);
  EXPECT_EQ(ReadFile(output).find("EVENT:"), std::string::npos) << ReadFile(output);

  // The socket is this user's alone.
  struct stat st;
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

  ASSERT_EQ(Program({"--status"}, &out), 0) << out;
  std::istringstream lines(out);
  std::string heading, columns, row;
  std::getline(lines, heading);
  std::getline(lines, columns);
  std::getline(lines, row);
  EXPECT_EQ(heading, "Hostwarden V3.03: probing 1 host: 1 up, 0 changing, 0 down, 0 over the loss threshold") << out;
  std::vector<std::string> w = Words(row);
  ASSERT_EQ(w.size(), 11u) << out;
  EXPECT_EQ(w[0] + " " + w[1], "this machine");
  EXPECT_EQ(w[2], "127.0.0.1");
  EXPECT_EQ(w[3], "up");
  EXPECT_GE(std::stoi(w[4]), 4) << "requests sent";
  EXPECT_GE(std::stoi(w[5]), std::stoi(w[4]) - 1) << "replies received";
  EXPECT_EQ(w[6], "0.00%");
  EXPECT_EQ(w[7].substr(w[7].size() - 2), "ms");

  // Anything but a request gets the connection closed without a word.
  std::string answer, why;
  EXPECT_EQ(AskRunningInstance(socket, "hello\n", &answer, &why), kAnswered) << why;
  EXPECT_EQ(answer, "");

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
  EXPECT_EQ(Program({"--status"}, &out), kExitNoInstance) << out;
}

}  // namespace
}  // namespace hw
