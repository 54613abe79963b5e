// The headless program against what surrounds it: an output pipe nobody reads (a
// terminal paused with Ctrl+S, a stuck "| logger"), the hang-up of its terminal, and a
// store that another process holds locked at start. The prober runs in a namespace of
// its own, watching a host in a neighbour namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/IcmpFlood.h"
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

class HeadlessOutputTest : public test::ProgramSandbox {
 protected:
  HeadlessOutputTest() : ProgramSandbox("headless-out") {}
  // The prober 10.232.8.1 and the host it watches, 10.232.8.2, saved with a fast
  // interval and no actions.
  void BuildLabAndHost() {
    prober_ = lab_.Add("op");
    peer_ = lab_.Add("oh");
    ASSERT_TRUE(prober_ && peer_) << lab_.Error();
    ASSERT_TRUE(lab_.Link(*prober_, "op0", "10.232.8.1/24", *peer_, "oh0", "10.232.8.2/24")) << lab_.Error();
    std::string out;
    ASSERT_EQ(Program({"--add", "10.232.8.2", "--interval", "100"}, &out), 0) << out;
    ASSERT_EQ(Program({"--set", "sendMail=0", "playSound=0"}, &out), 0) << out;
  }
  std::vector<std::string> Headless() const {
    return {"ip", "netns", "exec", prober_->Name(), HOSTWARDEN_BINARY, "--headless"};
  }
  // Echo requests that reach the watched host within `span`, seen by a raw socket of
  // the host's namespace.
  int RequestsArriving(std::chrono::milliseconds span) {
    int fd = test::OpenRawIcmpIn(*peer_);
    EXPECT_GE(fd, 0);
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int requests = 0;
    auto end = std::chrono::steady_clock::now() + span;
    uint8_t buf[1500];
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n >= 28 && buf[(buf[0] & 0x0F) * 4] == 8) ++requests;
    }
    close(fd);
    return requests;
  }
  NetnsLab lab_;
  Netns* prober_ = nullptr;
  Netns* peer_ = nullptr;
};

TEST_F(HeadlessOutputTest, OutputNobodyReadsNeverStopsTheWatching) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(BuildLabAndHost());
  // A pipe of one page, full before the program starts, that nobody ever reads.
  int stuck[2];
  ASSERT_EQ(pipe2(stuck, O_CLOEXEC), 0);
  fcntl(stuck[1], F_SETPIPE_SZ, 4096);
  fcntl(stuck[1], F_SETFL, O_NONBLOCK);
  while (write(stuck[1], "full of old output\n", 19) > 0) {
  }
  fcntl(stuck[1], F_SETFL, 0);
  Child program(Headless(), env_, stuck[1]);
  close(stuck[1]);
  ASSERT_TRUE(program.Started());

  // Probing starts (however long a loaded machine takes to start the program) and goes
  // on at the host's 100 ms interval.
  ASSERT_TRUE(WaitFor([&] { return RequestsArriving(500ms) > 0; }, 30s))
      << "no echo requests while the output is not read";
  EXPECT_GE(RequestsArriving(2000ms), 10);
  EXPECT_GE(RequestsArriving(2000ms), 10);
  // And the program still ends on SIGTERM, through its close sequence.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
  close(stuck[0]);
}

TEST_F(HeadlessOutputTest, HangUpRunsTheCloseSequence) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(BuildLabAndHost());
  fs::path output = dir_ / "headless.txt";
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child program(Headless(), env_, fd);
  close(fd);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("watching 1 host;") != std::string::npos; }, 30s))
      << ReadFile(output);
  const fs::path entry = dir_ / "config" / "autostart" / "hostwarden.desktop";
  ASSERT_FALSE(fs::exists(entry));
  program.Signal(SIGHUP);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
  EXPECT_NE(ReadFile(output).find("stopping"), std::string::npos) << ReadFile(output);
  // The close sequence's last steps: the start-up entry that "Run Hostwarden at start up"
  // asks for, and the saved configuration still there.
  EXPECT_TRUE(fs::exists(entry));
  std::string list;
  ASSERT_EQ(Program({"--list"}, &list), 0);
  EXPECT_NE(list.find("10.232.8.2"), std::string::npos) << list;
}

// Another process (here the test) holds the store locked while the program starts:
// the program says so and waits, and once the lock is gone it watches the saved host
// instead of none.
TEST_F(HeadlessOutputTest, AStoreLockedAtStartIsWaitedFor) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(BuildLabAndHost());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "config" / "hostwarden" / "registry.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
  fs::path output = dir_ / "locked.txt";
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child program(Headless(), env_, fd);
  close(fd);
  const bool told = WaitFor(
      [&] { return ReadFile(output).find("is locked by another process; trying again") != std::string::npos; }, 30s);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(told) << ReadFile(output);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(output).find("watching 1 host;") != std::string::npos; }, 30s))
      << ReadFile(output);
  EXPECT_EQ(ReadFile(output).find("watching 0 hosts"), std::string::npos) << ReadFile(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << ReadFile(output);
}

}  // namespace
}  // namespace hw
