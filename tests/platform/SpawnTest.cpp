// Starting programs and documents as the "Run a program" action does: never through a
// shell, arguments split by the usual quoting rules, not waited for yet reaped.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/ArgvScript.h"
#include "tests/support/Eventually.h"
#include "tests/support/RequireRoot.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using test::Eventually;

// Blank text gives no argument, while a bare pair of quotes gives one empty argument. Backslashes
// count only before a quote: a\\"b c" becomes a\b c, the pair halved to one and the quote opening,
// whereas those in C:\dir\file.txt stay. A doubled quote inside quotes yields one literal quote,
// and an unterminated quote runs to the end of the text.
TEST(SplitCommandLine, QuotingRules) {
  struct {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"HOST=10.0.0.1 \"DATATIME=Thursday, December 17, 2026  10:40:10\" \"EVENT=point is down\" LOSTRATE=5.00%",
       {"HOST=10.0.0.1", "DATATIME=Thursday, December 17, 2026  10:40:10", "EVENT=point is down", "LOSTRATE=5.00%"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"a \"\" b\"", {"a \" b"}},
      {"\\\"x", {"\"x"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"'single' quotes", {"'single'", "quotes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

class SpawnTest : public ::testing::Test {
 protected:
  std::string MakeArgvScript() { return test::WriteArgvScript(dir / "argv.sh", out); }
  // Polled through Eventually, because OpenProgram returns without waiting for the program to
  // finish.
  bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

  // Must stay ahead of out, whose initializer uses it: members are initialized in declaration
  // order.
  test::TempDir dir;
  std::string out = dir / "argv.txt";
};

TEST_F(SpawnTest, ShellCharactersNeverRunAnythingElse) {
  const std::string pwned = dir / "pwned";
  const std::string programs[] = {
      "/bin/true; touch " + pwned,
      "/bin/true && touch " + pwned,
      "\"/bin/sh\" -c \"touch " + pwned + "\"",
      "$(touch " + pwned + ")",
      "`touch " + pwned + "`",
      "/bin/true | touch " + pwned,
      "touch " + pwned,
  };
  // Each string is passed whole as the program name. No file is called that, so the start must
  // fail with ENOENT; splitting the name or handing it to a shell would create pwned instead.
  for (const std::string& p : programs) {
    std::string error;
    EXPECT_EQ(OpenProgram(p, "", &error), kSpawnFailed) << p;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
  }
  // In the parameters they are only characters of arguments.
  const std::string script = MakeArgvScript();
  // Splits at the blanks into eight arguments, $(touch and the path with its closing parenthesis
  // being two of them; only the double quotes around a'b are removed.
  const std::string parameters = "; touch " + pwned + " $(touch " + pwned + ") `touch " + pwned + "` \"a'b\"";
  ASSERT_EQ(OpenProgram(script, parameters), kSpawnStarted);
  ASSERT_TRUE(Eventually([&] { return Exists(out); }));
  EXPECT_EQ(test::ReadFile(out), ";\ntouch\n" + pwned + "\n$(touch\n" + pwned + ")\n`touch\n" + pwned + "`\na'b\n");
  EXPECT_FALSE(Exists(pwned));
}

TEST_F(SpawnTest, StartedOnlyWhenTheProgramReallyRuns) {
  const std::string plain = dir / "not-a-program";
  // The literal is in two pieces because E is a hex digit and would otherwise be read as part of
  // the \x7f escape.
  std::ofstream(plain) << "\x7f"
                          "ELF broken";
  chmod(plain.c_str(), 0755);
  const struct {
    std::string program;
    int result;
  } cases[] = {
      {"", kSpawnEmptyName},   {dir / "missing", kSpawnFailed}, {"hostwarden-no-such-program-in-path", kSpawnFailed},
      {plain, kSpawnFailed},    // executable bit but no executable format
      {"true", kSpawnStarted},  // found in PATH
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OpenProgram(c.program, "", &error), c.result) << c.program << ": " << error;
  }
}

TEST_F(SpawnTest, DocumentsAndWebAddressesGoToXdgOpen) {
  // A stand-in xdg-open first in PATH records what it was asked to open.
  const std::string fake = dir / "xdg-open";
  // printf repeats its format for each argument, so a second argument would show as an extra line.
  // Writing to .part and renaming means that out, once it exists, is complete.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << out << ".part' && mv '" << out << ".part' '" << out
                      << "'\n";
  chmod(fake.c_str(), 0755);
  const std::string document = dir / "report; rm -rf x.txt";
  std::ofstream(document) << "text";
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", (dir.path + ":" + saved).c_str(), 1);
  struct {
    std::string name;
    std::string opened;
  } cases[] = {
      {document, document + "\n"},
      {dir.path, dir.path + "\n"},
      {"https://example.org/status?a=1&b=2", "https://example.org/status?a=1&b=2\n"},
  };
  for (const auto& c : cases) {
    // The previous case's file would otherwise satisfy the wait at once and be read as this case's
    // result.
    std::filesystem::remove(out);
    // EXPECT, not ASSERT, in this loop: a failure must still reach the setenv below that restores
    // PATH for the whole process.
    EXPECT_EQ(OpenProgram(c.name, "ignored parameters"), kSpawnStarted) << c.name;
    EXPECT_TRUE(Eventually([&] { return Exists(out); })) << c.name;
    EXPECT_EQ(test::ReadFile(out), c.opened);
  }
  setenv("PATH", saved.c_str(), 1);
}

TEST_F(SpawnTest, AStartedProgramHasNoAmbientCapabilities) {
  HW_REQUIRE_ROOT();
  // A service started with an ambient CAP_NET_RAW must not pass it on to every program
  // it runs. Capabilities are a thread's: this thread alone gets one, and then ends.
  const std::string script = dir / "caps.sh";
  std::ofstream(script) << "#!/bin/sh\ngrep CapAmb /proc/self/status > '" << out << ".part' && mv '" << out
                        << ".part' '" << out << "'\n";
  chmod(script.c_str(), 0755);
  bool raised = false;
  int rc = -1;
  std::string error;
  // The join comes before raised, rc and error are read, so they need no lock. An early return
  // leaves raised false, which skips the test.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    // An ambient capability must be both permitted and inheritable, so the inheritable bit is
    // added first. Version 3 spreads the sets over two 32-bit words: CAP_NET_RAW is 13, hence word
    // 0, bit 13.
    data[CAP_NET_RAW / 32].inheritable |= 1u << (CAP_NET_RAW % 32);
    if (syscall(SYS_capset, &header, data) != 0) return;
    raised = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) == 0 &&
             prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_RAW, 0, 0) == 1;
    // Called inside this thread because a child process inherits the capabilities of the thread
    // that creates it.
    if (raised) rc = SpawnDetached({script}, &error);
  }).join();
  if (!raised) GTEST_SKIP() << "this system lets no thread have an ambient CAP_NET_RAW";
  ASSERT_EQ(rc, kSpawnStarted) << error;
  ASSERT_TRUE(Eventually([&] { return Exists(out); }));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  // The mask is in hex: an inherited CAP_NET_RAW would show as 1 << 13, ending in 2000.
  EXPECT_EQ(line, "CapAmb:\t0000000000000000");
}

}  // namespace
}  // namespace hw
