// A host name with line breaks (from a reverse lookup or an old file) and a multi-line
// parameter text reach the log only escaped: every line of the file is one the program
// wrote, none forged by a value.
#include <gtest/gtest.h>

#include "NotifyFixture.h"
#include "core/HostGroup.h"
#include "core/Settings.h"
#include "notify/EventLog.h"
#include "notify/EventNotifier.h"
#include "notify/MailWorker.h"
#include "notify/ProgramWorker.h"

namespace hw {
namespace {

TEST(LogEscape, EveryLineOfTheLogIsOneTheProgramWrote) {
  test::PinUtc();
  test::TempDir dir;
  DestroyGroups();
  ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  currentSettings = std::make_unique<Settings>();
  Settings& s = *currentSettings;
  s.logFileName = dir / "events.log";
  s.logSummary = 1;
  s.runProgram = 1;
  s.programPath = "/bin/true";
  s.programParameters = "<NAME>\r\nsecond line";
  s.downMailSubject = "<NAME> is down";
  s.popupMessageBox = s.playSound = 0;
  ASSERT_EQ(OpenEventLog(nullptr), kLogOk);

  const std::string forged = "EVENT: Thursday, December 17, 2026  10:40:10   Router    10.0.0.9    point is up";
  HostRecord& host = *AddHost(0);
  host.name = "Router\r\n" + forged;
  host.ipAddress = test::Address("192.168.0.1");
  host.eventState = kStateDown;
  test::SetLostRate(host, 100.0f);
  host.sentCount = 4;

  // Workers that are not started: the requests stay in their queues.
  CMailWorker mail;
  CProgramWorker programs;
  EventNotifier notifier(ActionWorkers{&mail, &programs, nullptr, nullptr}, nullptr);
  notifier.SetClock([] { return test::UtcTime(2026, 12, 17, 10, 40, 10); });
  notifier.OnHostEvent(host);
  notifier.WriteSummary();
  s.logOptions = kLogOptionCsv;
  notifier.AddEvent(host);
  eventLog.Close();

  const std::string log = test::ReadFile(dir / "events.log");
  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  const std::string name = "Router\\r\\n" + forged;
  const std::vector<std::string> expected = {
      "EVENT: Thursday, December 17, 2026  10:40:10   " + name + "    192.168.0.1    point is down",
      "MAIL: OK  " + name + " is down (queued)",
      "EXEC: OK /bin/true \"" + name + "\\r\\nsecond\" line",
      "TIME: Thursday, December 17, 2026  10:40:10",
      "SUMMARY: " + name + ";Delay: Min/Max/Aver: 0ms/0ms/0ms/; Lost rate: 100.00%",
      "17/12/2026,10:40:10," + name + ",192.168.0.1,point is down",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  currentSettings.reset();
  DestroyGroups();
}

}  // namespace
}  // namespace hw
