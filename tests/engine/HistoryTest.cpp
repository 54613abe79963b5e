#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "engine/History.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {
using test::TempDir;
using test::WriteFile;

// A fixed minute near the real clock, so that the files' stamps count from it.
const int64_t kNow = std::time(nullptr) / 3600 * 3600;

struct MinuteCase {
  const char* name;
  uint32_t sent;
  std::vector<uint32_t> roundTrips;
  HistoryEntry want;
};

TEST(HistoryAggregation, MinuteFromItsRoundTrips) {
  const std::vector<MinuteCase> cases = {
      {"odd count", 3, {30, 10, 20}, {60, 3, 3, 10, 10, 20, 30, 30}},
      {"even count", 4, {40, 10, 30, 20}, {60, 4, 4, 10, 10, 25, 40, 40}},
      {"all lost", 5, {}, {60, 5, 0, 0, 0, 0, 0, 0}},
      {"one reply", 2, {7}, {60, 2, 1, 7, 7, 7, 7, 7}},
      {"ten replies band", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {60, 10, 10, 1, 1, 5, 9, 10}},
  };
  for (MinuteCase c : cases) {
    EXPECT_EQ(AggregateMinute(60, c.sent, c.roundTrips), c.want) << c.name;
  }
}

TEST(HistoryAggregation, HourRollsUpItsMinutes) {
  std::vector<HistoryEntry> minutes = {
      {0, 60, 60, 100, 110, 120, 130, 500},
      {60, 60, 0, 0, 0, 0, 0, 0},  // all lost: counts only
      {120, 60, 30, 90, 200, 300, 400, 900},
  };
  HistoryEntry h = RollUpHour(0, minutes);
  EXPECT_EQ(h.sent, 180u);
  EXPECT_EQ(h.received, 90u);
  EXPECT_EQ(h.minUs, 90u);
  EXPECT_EQ(h.maxUs, 900u);
  EXPECT_EQ(h.medianUs, 120u);  // weighted by replies: 60 of 90 at 120
  EXPECT_EQ(h.p10Us, 110u);
  EXPECT_EQ(h.p90Us, 130u);
}

TEST(HistoryFileRings, KeepFortyEightHoursOfMinutesAndFourHundredDaysOfHours) {
  TempDir dir;
  HistoryFile f;
  ASSERT_EQ(f.Open(dir.path, "10.0.0.1", HistoryMinuteSlots(48), HistoryHourSlots(400)), kHistoryCreated);
  EXPECT_LE(std::filesystem::file_size(HistoryFilePath(dir.path, "10.0.0.1")), 256u * 1024);
  const int64_t lastMinute = kNow - 60;
  for (int64_t m = 2880 + 9; m >= 0; --m)
    ASSERT_TRUE(f.WriteMinute({lastMinute - 60 * m, 1, 1, 5, 5, 5, 5, uint32_t(m)}));
  for (int64_t h = 9600 + 4; h >= 0; --h)
    ASSERT_TRUE(f.WriteHour({kNow - 3600 * h, 60, 59, 3000, 3000, 3000, 3000, 3000}));
  auto minutes = f.ReadMinutes();
  ASSERT_EQ(minutes.size(), 2880u);
  EXPECT_EQ(minutes.front().time, lastMinute - 60 * 2879);
  EXPECT_EQ(minutes.back().time, lastMinute);
  auto hours = f.ReadHours();
  ASSERT_EQ(hours.size(), 9600u);
  EXPECT_EQ(hours.front().time, kNow - 3600 * 9599);
  EXPECT_EQ(hours.back().sent, 60u);
  EXPECT_EQ(hours.back().medianUs, 3000u);  // below 2048 µs exact, above within 1/4096
  EXPECT_EQ(f.ReadMinutes(lastMinute - 60 * 9).size(), 10u);
}

TEST(HistoryFileRings, HourCodesKeepTwelveSignificantBits) {
  for (uint32_t us : {0u, 1u, 2047u, 2048u, 4095u, 20003u, 1999999u, 4000000000u}) {
    uint32_t back = DecodeHourRtt(EncodeHourRtt(us));
    EXPECT_LE(std::abs(double(back) - double(us)), double(us) / 4096 + 0.5) << us;
  }
}

TEST(HistoryFileRings, DamagedFileIsSetAsideAndANewOneMade) {
  TempDir dir;
  const std::string path = HistoryFilePath(dir.path, "h.example");
  std::filesystem::create_directories(dir.path);
  WriteFile(path, "not a history");
  HistoryFile f;
  std::string error;
  EXPECT_EQ(f.Open(dir.path, "h.example", 60, 24, &error), kHistorySetAside);
  EXPECT_NE(error.find("was set aside as " + path + ".damaged-"), std::string::npos) << error;
  EXPECT_TRUE(f.WriteMinute({kNow, 1, 1, 2, 2, 2, 2, 2}));
  EXPECT_EQ(f.ReadMinutes().size(), 1u);
}

// A writer killed in the middle of its work keeps every minute it finished, and a
// reader meanwhile never sees part of a minute.
TEST(HistoryFileRings, WriterKilledKeepsEveryCompletedMinuteAndReadersSeeWholeMinutes) {
  TempDir dir;
  {
    HistoryFile f;
    ASSERT_EQ(f.Open(dir.path, "10.0.0.9", 2880, 0), kHistoryCreated);
  }
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  pid_t child = fork();
  if (child == 0) {
    HistoryFile f;
    if (f.Open(dir.path, "10.0.0.9", 2880, 0) != kHistoryOpened) _exit(1);
    for (uint32_t m = 0;; m = (m + 1) % 2880) {
      uint32_t v = m + 1;
      f.WriteMinute({kNow - 60 * 2879 + 60 * int64_t(m), v, v, v, v, v, v, v});
      if (write(pipes[1], &v, sizeof v) != sizeof v) _exit(1);  // told once it is written
    }
  }
  close(pipes[1]);
  HistoryFile reader;
  ASSERT_EQ(reader.OpenForReading(HistoryFilePath(dir.path, "10.0.0.9")), kHistoryOpened);
  uint32_t told = 0, last = 0;
  for (int i = 0; i < 200; ++i) {
    for (const HistoryEntry& e : reader.ReadMinutes()) {
      ASSERT_TRUE(e.sent == e.received && e.sent == e.minUs && e.sent == e.maxUs && e.sent == e.medianUs);
    }
    ASSERT_EQ(read(pipes[0], &told, sizeof told), static_cast<ssize_t>(sizeof told));
    last = told;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(pipes[0]);
  auto minutes = reader.ReadMinutes();
  ASSERT_GE(minutes.size(), last);
  for (uint32_t v = 1; v <= last; ++v) EXPECT_EQ(minutes[v - 1].sent, v);
}

}  // namespace
}  // namespace hw
