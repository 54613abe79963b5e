// `hostwarden --history` end to end: the program itself reads the histories that the
// history writer made in the sandbox's state folder, as text, per hour and as CSV, and
// after a writer was killed in the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <vector>

#include "engine/History.h"
#include "tests/support/ProgramSandbox.h"

namespace hw {
namespace {

class HistoryCommandTest : public test::ProgramSandbox {
 protected:
  HistoryCommandTest() : ProgramSandbox("history") {}
  void SetUp() override {
    ProgramSandbox::SetUp();
    folder_ = (dir_ / "state" / "hostwarden" / "history").string();
    // A zone of the test's own, so that the times' offset is known: 02:30 east.
    env_["TZ"] = "HWT-02:30";
  }
  static HistoryBatch Batch(int64_t minute, const std::string& identity, uint32_t sent, std::vector<uint32_t> rtts) {
    HistoryBatch b;
    b.minuteStart = minute;
    b.minuteSlots = HistoryMinuteSlots(48);
    b.hourSlots = HistoryHourSlots(400);
    b.hosts.push_back({identity, sent, std::move(rtts)});
    return b;
  }
  // The local time text the program should print for t, in the test's zone.
  static std::string Local(int64_t t) {
    time_t shifted = static_cast<time_t>(t + 9000);
    tm utc{};
    gmtime_r(&shifted, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+02:30", &utc);
    return text;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string folder_;
};

TEST_F(HistoryCommandTest, ShowsTheMinutesAndHoursTheWriterKept) {
  std::string out;
  ASSERT_EQ(Program({"--add", "127.0.0.1", "--name", "loop"}, &out), 0) << out;
  // Two minutes before an hour's end, one lost minute after it.
  const int64_t hour = std::time(nullptr) / 3600 * 3600 - 3600;
  HistoryFileCache cache;
  std::vector<HistoryBatch> batches = {Batch(hour - 120, "127.0.0.1", 3, {52, 41, 46}),
                                       Batch(hour - 60, "127.0.0.1", 2, {1500, 20250}),
                                       Batch(hour, "127.0.0.1", 4, {})};
  for (HistoryBatch& b : batches) WriteHistoryBatch(folder_, b, nullptr, &cache);

  const std::vector<std::string> minutesCsv = {
      "time,sent,received,min_ms,median_ms,max_ms,p10_ms,p90_ms",
      Local(hour - 120) + ",3,3,0.041,0.046,0.052,0.041,0.052",
      Local(hour - 60) + ",2,2,1.500,10.875,20.250,1.500,20.250",
      Local(hour) + ",4,0,,,,,",
  };
  // The host by its address, its name and its row.
  for (const char* which : {"127.0.0.1", "loop", "1"}) {
    ASSERT_EQ(Program({"--history", which, "--csv"}, &out), 0) << out;
    EXPECT_EQ(Lines(out), minutesCsv) << which;
  }
  ASSERT_EQ(Program({"--history", "loop", "--hours", "--csv"}, &out), 0) << out;
  // An hour keeps its round trips to 12 significant bits: 20.250 ms reads 20.248.
  EXPECT_EQ(Lines(out),
            (std::vector<std::string>{minutesCsv[0], Local(hour - 3600) + ",5,5,0.041,0.046,20.248,0.041,0.052",
                                      Local(hour) + ",4,0,,,,,"}));
  const std::string since = std::to_string(std::time(nullptr) - (hour - 90)) + "s";  // the last two minutes
  ASSERT_EQ(Program({"--history", "loop", "--since", since}, &out), 0) << out;
  EXPECT_EQ(Lines(out),
            (std::vector<std::string>{
                Local(hour - 60) + "  sent 2  received 2  loss 0.00%  min/median/max 1.500 / 10.875 / 20.250 ms",
                Local(hour) + "  sent 4  received 0  loss 100.00%",
            }));
  EXPECT_NE(Program({"--history", "192.0.2.7"}, &out), 0);
  EXPECT_NE(out.find("no round-trip history for '192.0.2.7'"), std::string::npos) << out;
}

// A writer killed at any moment keeps every minute it finished, whole, and the hours of
// them read as their minutes add up.
TEST_F(HistoryCommandTest, AWriterKilledKeepsEveryFinishedMinute) {
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  const int64_t first = std::time(nullptr) / 60 * 60 - 60 * 2000;
  pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    HistoryFileCache cache;
    for (uint32_t m = 1; m < 2000; ++m) {
      HistoryBatch b = Batch(first + 60 * int64_t{m}, "10.0.0.9", m % 50 + 1, std::vector<uint32_t>(m % 50 + 1, m));
      WriteHistoryBatch(folder_, b, nullptr, &cache);
      if (write(pipes[1], &m, sizeof m) != sizeof m) _exit(1);  // told once it is written
    }
    pause();
    _exit(0);
  }
  close(pipes[1]);
  uint32_t told = 0;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(read(pipes[0], &told, sizeof told), static_cast<ssize_t>(sizeof told));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(pipes[0]);

  std::string out;
  ASSERT_EQ(Program({"--history", "10.0.0.9", "--csv"}, &out), 0) << out;
  auto lines = Lines(out);
  ASSERT_GE(lines.size(), 1 + size_t{told});
  uint64_t sentInMinutes = 0;
  for (uint32_t m = 1; m < lines.size(); ++m) {
    const uint32_t sent = m % 50 + 1;
    char ms[16];
    std::snprintf(ms, sizeof ms, "%u.%03u", m / 1000, m % 1000);
    std::string rtt = ms;
    EXPECT_EQ(lines[m], Local(first + 60 * int64_t{m}) + "," + std::to_string(sent) + "," + std::to_string(sent) + "," +
                            rtt + "," + rtt + "," + rtt + "," + rtt + "," + rtt);
    sentInMinutes += sent;
  }
  ASSERT_EQ(Program({"--history", "10.0.0.9", "--hours", "--csv"}, &out), 0) << out;
  uint64_t sentInHours = 0;
  auto hours = Lines(out);
  for (size_t i = 1; i < hours.size(); ++i) {
    std::istringstream fields(hours[i]);
    std::string time, sent;
    std::getline(fields, time, ',');
    std::getline(fields, sent, ',');
    sentInHours += std::stoull(sent);
  }
  EXPECT_EQ(sentInHours, sentInMinutes);
}

}  // namespace
}  // namespace hw
