// The notice that probing falls behind the hosts' intervals: told once in the log and
// on the screen, shown by --status while it holds, and cleared the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Settings.h"
#include "engine/LatenessNotice.h"
#include "notify/EventLog.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

// Takes the lateness notice through a slow spell and a recovery on a made-up clock, and checks
// what reaches the screen, the status line and the log. Sends are counted in `lateness`,
// published, and then judged by `notice` as the clock moves on. What it tells lands in the lists
// recorded here and in the global event log, which is opened after the global settings have been
// given its file name.
struct RecordingNotices : UserMessages {
  void ShowMessageBox(const std::string&, const std::string&) override {}
  void ReportError(const std::string& text) override { errors.push_back(text); }
  void ReportNotice(const std::string& text) override { notices.push_back(text); }
  void ReportPassingNotice(const std::string& text) override { passing.push_back(text); }
  std::vector<std::string> errors, notices, passing;
};

class LatenessNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    currentSettings = std::make_unique<Settings>();
    currentSettings->logFileName = dir / "events.log";
    ASSERT_EQ(OpenEventLog(&messages), kLogOk);
  }
  void TearDown() override {
    eventLog.Close();
    currentSettings.reset();
  }
  // A second of sends: 10 requests asked for every `asked` ms, sent every `period`.
  void Second(uint32_t asked, uint32_t period) {
    for (int i = 0; i < 10; ++i) lateness.Count(asked, period);
    // Published before the check, so that the check has this second's ten sends to judge. The
    // clock is a plain number: no real time passes.
    lateness.Publish();
    now += 1000;
    notice.Check(now);
  }
  test::TempDir dir;
  RecordingNotices messages;
  PassLateness lateness;
  // Declared after `lateness` and `messages`, which it is built from: members are made in this
  // order and destroyed in reverse.
  LatenessNotice notice{lateness, &messages};
  Tick now = 50000;
};

TEST_F(LatenessNoticeTest, ToldOnceInTheLogAndOnTheScreenAndShownWhileItHolds) {
  notice.Check(now);
  for (int s = 0; s < 4; ++s) Second(100, 310);
  EXPECT_TRUE(messages.notices.empty());
  EXPECT_EQ(notice.StatusLine(), "");
  for (int s = 0; s < 4; ++s) Second(100, 310);
  const std::string behind = "probing falls behind: hosts are probed every 310 ms on average, 100 ms asked";
  EXPECT_EQ(messages.notices, std::vector<std::string>{behind});
  EXPECT_EQ(notice.StatusLine(), behind);
  EXPECT_TRUE(notice.Figures().behind);
  // Four seconds on time bring the average down to 100 ms while the notice still holds; the fifth
  // clears it.
  for (int s = 0; s < 4; ++s) Second(100, 100);
  EXPECT_EQ(notice.StatusLine(), "probing falls behind: hosts are probed every 100 ms on average, 100 ms asked");
  Second(100, 100);
  EXPECT_EQ(notice.StatusLine(), "");
  EXPECT_FALSE(notice.Figures().behind);
  EXPECT_EQ(messages.notices.size(), 1u);
  EXPECT_EQ(messages.passing, std::vector<std::string>{"probing keeps its intervals again"});
  EXPECT_TRUE(messages.errors.empty());

  eventLog.Close();
  const std::string logged = test::ReadFile(dir / "events.log");
  const size_t warning = logged.find("PROBE: WARNING ");
  const size_t ok = logged.find("PROBE: OK ");
  ASSERT_EQ(warning, 0u) << logged;
  ASSERT_NE(ok, std::string::npos) << logged;
  EXPECT_NE(logged.find(" " + behind + "\r\n"), std::string::npos) << logged;
  // 36 is the length of this ending: 34 characters with the leading space, and two for the line
  // end.
  EXPECT_EQ(logged.substr(logged.size() - 36), " probing keeps its intervals again\r\n") << logged;
  EXPECT_EQ(logged.find("PROBE:", ok + 1), std::string::npos) << logged;  // each told once
}

}  // namespace
}  // namespace hw
