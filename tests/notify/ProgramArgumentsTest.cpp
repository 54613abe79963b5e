// The program started on an event receives the parameter text's arguments with the
// macros replaced inside them: a host name full of quotes and blanks (names come from
// reverse lookups, that is from the network) stays one argument.
#include <gtest/gtest.h>
#include <unistd.h>

#include "NotifyFixture.h"
#include "core/Settings.h"
#include "notify/EventLog.h"
#include "notify/EventNotifier.h"
#include "notify/Macros.h"
#include "notify/ProgramWorker.h"
#include "tests/support/ArgvScript.h"

namespace hw {
namespace {

const std::string kInjection = "q\" \"--injected=yes\" \"third";

class ProgramArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PinUtc();
    currentSettings = std::make_unique<Settings>();
    Settings& s = *currentSettings;
    s.sendMail = s.popupMessageBox = s.playSound = 0;
    s.runProgram = 1;
    s.programPath = test::WriteArgvScript(dir / "argv.sh", out);
    s.logFileName = dir / "events.log";
    ASSERT_EQ(OpenEventLog(nullptr), kLogOk);
    host.name = kInjection;
    host.ipAddress = test::Address("192.168.0.1");
    host.eventState = kStateDown;
    test::SetLostRate(host, 100.0f);
  }
  void TearDown() override {
    programs.Stop();
    programs.Join();
    eventLog.Close();
    currentSettings.reset();
  }
  // The arguments the program wrote, one a line.
  std::string Arguments() {
    EXPECT_TRUE(test::Eventually([&] { return access(out.c_str(), F_OK) == 0; }));
    return test::ReadFile(out);
  }

  test::TempDir dir;
  std::string out = dir / "argv.txt";
  HostRecord host;
  CProgramWorker programs;
};

TEST_F(ProgramArgumentsTest, AValueNeverBecomesAnArgumentOfItsOwn) {
  struct Case {
    const char* parameters;
    const char* arguments;
  } cases[] = {
      {"NAME=<NAME> \"EVENT=<EVENT>\"", "NAME=q\" \"--injected=yes\" \"third\nEVENT=point is down\n"},
      {"<NAME>", "q\" \"--injected=yes\" \"third\n"},
      {"\"<NAME> and <HOST>\"", "q\" \"--injected=yes\" \"third and 192.168.0.1\n"},
      // The macro with a blank in its name is one argument even without quotes.
      {"DATATIME=<DATE TIME> <LOST RATE>", "DATATIME=Thursday, December 17, 2026  10:40:10\n100.00%\n"},
  };
  programs.Resume();
  EventNotifier notifier(ActionWorkers{nullptr, &programs, nullptr, nullptr}, nullptr);
  notifier.SetClock([] { return test::UtcTime(2026, 12, 17, 10, 40, 10); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    unlink(out.c_str());
    currentSettings->programParameters = c.parameters;
    notifier.OnHostEvent(host);
    EXPECT_EQ(Arguments(), c.arguments);
  }
  // The log shows the parameters as the program received them, quoted where needed.
  EXPECT_NE(test::ReadFile(dir / "events.log")
                .find("EXEC: OK " + currentSettings->programPath +
                      " \"DATATIME=Thursday, December 17, 2026  10:40:10\" 100.00%\r\n"),
            std::string::npos)
      << test::ReadFile(dir / "events.log");
}

}  // namespace
}  // namespace hw
