/*
 * Checks how event texts are built from a host record: macro replacement, date formatting, the
 * wording of each state, and the trip of the default parameter text into a started program. The
 * table-driven tests compare plain strings, while the last one runs a real script and reads back
 * the arguments it received. Dates are formatted in local time, so tests that format one pin the
 * zone to UTC first; otherwise the expected hours would depend on the machine.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "NotifyFixture.h"
#include "core/HostRecord.h"
#include "core/Settings.h"
#include "notify/Macros.h"
#include "platform/Spawn.h"
#include "tests/support/ArgvScript.h"

namespace hw {
namespace {

using test::Address;
using test::Eventually;
using test::UtcTime;

// One row of the table: name, state and text go in, expected is the whole text afterwards, and
// label identifies the row in a failure.
struct MacroCase {
  const char* label;
  const char* name;
  int32_t state;
  const char* text;
  const char* expected;
};

TEST(ApplyMacros, ReplacesEachMacroInOrder) {
  test::PinUtc();
  const std::time_t when = UtcTime(2026, 12, 5, 7, 4, 9);
  const MacroCase cases[] = {
      {"no macro", "Router 1", kStateDown, "nothing to do <>", "nothing to do <>"},
      {"all five", "Router 1", kStateDown, "<NAME>|<HOST>|<DATE TIME>|<EVENT>|<LOST RATE>",
       "Router 1|192.168.0.1|Saturday, December 05, 2026  07:04:09|point is down|12.50%"},
      {"case and blanks matter", "R", kStateUp, "<name> < NAME> <Host> <DATE  TIME>",
       "<name> < NAME> <Host> <DATE  TIME>"},
      {"three times", "R", kStateUp, "<HOST><HOST> and <HOST>", "192.168.0.1192.168.0.1 and 192.168.0.1"},
      {"empty name vanishes", "", kStateUp, "[<NAME>]", "[]"},
      {"name holding a later macro", "<EVENT>", kStateLostRate, "<NAME>", "lost rate is more than switch"},
      {"name holding <HOST>", "at <HOST>", kStateUp, "<NAME>", "at 192.168.0.1"},
      {"value not searched again by its own pass", "<NAME>", kStateUp, "<NAME>", "<NAME>"},
      {"up event", "R", kStateUp, "<EVENT>", "point is up"},
      {"changing", "R", kStateChanging, "<EVENT>", "the state of point is changed"},
      {"default body", "Router 1", kStateDown,
       "the name is <NAME>\r\nthe IP address is <HOST>\r\nthe EVENT is <EVENT>\r\nthe lost rate is <LOST RATE>",
       "the name is Router 1\r\nthe IP address is 192.168.0.1\r\nthe EVENT is point is down\r\nthe lost rate is "
       "12.50%"},
  };
  for (const MacroCase& c : cases) {
    HostRecord host;
    host.name = c.name;
    host.ipAddress = Address("192.168.0.1");
    host.eventState = c.state;
    // Sets the number and its text together; 12.5 becomes "12.50%", which the rows expect.
    test::SetLostRate(host, 12.5f);
    std::string text = c.text;
    EXPECT_EQ(ApplyMacros(host, text, when), 0);
    EXPECT_EQ(text, c.expected) << c.label;
  }
}

TEST(FormatNow, LongDateInTheCLocale) {
  test::PinUtc();
  // LANG is not what the text follows; the program never installs a locale.
  setenv("LANG", "de_DE.UTF-8", 1);
  // LC_ALL outranks LANG, so code that adopted the environment's locale would print German day
  // names here if that locale is installed.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  struct {
    std::time_t t;
    const char* expected;
  } cases[] = {
      {UtcTime(2026, 12, 17, 10, 40, 10), "Thursday, December 17, 2026  10:40:10"},
      {UtcTime(2026, 3, 5, 23, 5, 1), "Thursday, March 05, 2026  23:05:01"},
      {UtcTime(2030, 1, 1, 0, 0, 0), "Tuesday, January 01, 2030  00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNow(c.t), c.expected);
  EXPECT_EQ(FormatTime(UtcTime(2026, 12, 17, 10, 40, 10), "%d/%m/%Y,%H:%M:%S"), "17/12/2026,10:40:10");
  unsetenv("LC_ALL");
  unsetenv("LANG");
}

TEST(EventNames, TextOfEveryState) {
  EXPECT_STREQ(EventName(0), "point is up");
  EXPECT_STREQ(EventName(1), "the state of point is changed");
  EXPECT_STREQ(EventName(2), "point is down");
  EXPECT_STREQ(EventName(3), "lost rate is more than switch");
  EXPECT_STREQ(EventName(4), "lost rate is more than switch");
  // Values outside 0 to 4 give an empty string, not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(EventName(5), "");
  EXPECT_STREQ(EventName(-1), "");
}

// The default parameter text of "Run a program", with its macros applied, reaches the
// program as four arguments.
class ProgramParametersTest : public ::testing::Test {
 protected:
  std::string MakeArgvScript() { return test::WriteArgvScript(dir / "argv.sh", out); }
  bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

  // Must stay declared before out, whose initializer uses it: members are initialized in
  // declaration order.
  test::TempDir dir;
  std::string out = dir / "argv.txt";
};

TEST_F(ProgramParametersTest, DefaultParameterTextReachesTheProgramAsFourArguments) {
  const std::string script = MakeArgvScript();
  test::PinUtc();
  HostRecord host;
  host.ipAddress = test::Address("192.168.0.1");
  host.eventState = kStateDown;
  test::SetLostRate(host, 100.0f);
  // A copy, because ApplyMacros rewrites the text in place.
  std::string parameters = kDefaultProgramParameters;
  ApplyMacros(host, parameters, test::UtcTime(2026, 12, 17, 10, 40, 10));
  pid_t pid = 0;
  std::string error;
  ASSERT_EQ(OpenProgram(script, parameters, &error, &pid), kSpawnStarted) << error;
  // OpenProgram returns without waiting for the program to end, so its output file has to be
  // polled for.
  ASSERT_TRUE(Eventually([&] { return Exists(out); }));
  // The script writes one argument per line; the date, despite its blanks, must arrive inside a
  // single one.
  EXPECT_EQ(test::ReadFile(out),
            "HOST=192.168.0.1\nDATATIME=Thursday, December 17, 2026  10:40:10\nEVENT=point is down\n"
            "LOSTRATE=100.00%\n");
  // Not waited for by the caller, yet reaped: the pid disappears instead of staying
  // a zombie.
  EXPECT_TRUE(Eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
}  // namespace hw
