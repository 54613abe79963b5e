// A first run as a new user sees it: the headless program tells each host's state as it
// first settles, and `hostwarden --status` asks the running instance for its live host
// table over the local socket; without an instance it says so and fails. The program
// runs in a network namespace of the test's own, watching its loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
  ASSERT_EQ(w.size(), 12u) << out;
  EXPECT_EQ(w[0] + " " + w[1], "this machine");
  EXPECT_EQ(w[2], "127.0.0.1");
  EXPECT_EQ(w[3], "up");
  EXPECT_GE(std::stoi(w[4]), 4) << "requests sent";
  EXPECT_GE(std::stoi(w[5]), std::stoi(w[4]) - 1) << "replies received";
  EXPECT_EQ(w[6], "0.00%");
  // The loopback round trip in µs: above 0 (a real stamp, not a whole-ms 0), and
  // with generous room for a loaded machine, under 100 ms.
  EXPECT_GT(std::stoi(w[7]), 0) << out;
  EXPECT_LT(std::stoi(w[7]), 100000) << out;
  EXPECT_EQ(w[8].substr(w[8].size() - 2), "ms");

  // Anything but a request gets the connection closed without a word.
  std::string answer, why;
  EXPECT_EQ(AskRunningInstance(socket, "hello\n", &answer, &why), kAnswered) << why;
  EXPECT_EQ(answer, "");

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
  EXPECT_EQ(Program({"--status"}, &out), kExitNoInstance) << out;
}

// The resident memory of a process in kB, from /proc.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A client that connects, asks for the status and never reads the answer.
int ConnectAndAsk(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(kStatusRequest.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Clients that ask for the status and never read it would each keep a copy of the
// answer (1.5 MB at 20 000 hosts) for as long as they stay connected. The instance
// serves a few at a time, drops one that takes nothing for a few seconds, and gives
// the memory back; and it still answers the next one.
TEST_F(StatusTest, ClientsThatNeverReadAreDroppedAndLeaveNoMemoryHeld) {
  HW_REQUIRE_ROOT();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its quarantine; the RSS bound holds in the normal build";
#endif
  test::NetnsLab lab;
  test::Netns* ns = lab.Add("stm");
  ASSERT_NE(ns, nullptr) << lab.Error();
  std::string out;
  ASSERT_EQ(Program({"--add", "127.0.0.1-127.0.78.32", "--interval", "10000"}, &out), 0) << out;
  // No history: its first minute opens a file for every host, which would be counted
  // against the clients whenever the run crosses a full minute of the clock.
  ASSERT_EQ(Program({"--set", "historyDays=0"}, &out), 0) << out;

  fs::path output = dir_ / "headless.txt";
  Child program({"ip", "netns", "exec", ns->Name(), HOSTWARDEN_BINARY, "--headless"}, env_, output);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("watching 20000 hosts") != std::string::npos; }, 30s))
      << ReadFile(output);
  std::string socket = (dir_ / "run" / "hostwarden.socket").string();
  // Once asked and answered, so that what one answer costs is counted in before.
  ASSERT_EQ(Program({"--status"}, &out), 0) << out;
  const size_t answerSize = out.size();
  EXPECT_GT(answerSize, 1000000u);
  const long before = ResidentKb(program.Pid());
  ASSERT_GT(before, 0);

  std::vector<int> clients;
  for (int i = 0; i < 300; ++i) {
    int fd = ConnectAndAsk(socket);
    if (fd >= 0) clients.push_back(fd);
  }
  // Each client is answered or refused, and the ones that take nothing are dropped:
  // every connection ends from the instance's side while the clients still hold it.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (int fd : clients) {
          pollfd p{fd, POLLRDHUP, 0};
          if (poll(&p, 1, 0) != 1) return false;
        }
        return true;
      },
      60s))
      << "connections still held by the instance";
  const long held = ResidentKb(program.Pid());
  for (int fd : clients) close(fd);
  long after = ResidentKb(program.Pid());
  WaitFor(
      [&] {
        after = ResidentKb(program.Pid());
        return after <= before + 4096;
      },
      20s);
  EXPECT_LE(after, before + 4096) << "RSS before " << before << " kB, with the clients " << held << " kB, after "
                                  << after << " kB";
  std::printf("RSS before %ld kB, with 300 clients %ld kB, after %ld kB\n", before, held, after);

  ASSERT_EQ(Program({"--status"}, &out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20002) << out.substr(0, 300);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

}  // namespace
}  // namespace hw
