#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/HostList.h"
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

// The hours: written once, when the first minute of a later hour is written; until then
// a reader rolls the hour in progress up itself; a writer started anew rolls up the
// hour its predecessor ended within.
TEST(HistoryWriter, HoursRollUpOnceAtTheHoursEndAndAfterARestart) {
  TempDir dir;
  auto batch = [](int64_t minute, uint32_t rtt) {
    HistoryBatch b;
    b.minuteStart = minute;
    b.minuteSlots = HistoryMinuteSlots(48);
    b.hourSlots = HistoryHourSlots(400);
    b.hosts.push_back({"10.0.0.1", 2, {rtt, rtt}});
    return b;
  };
  const int64_t hour = kNow - 7200;  // two hours back: the hour before and the one after
  auto cache = std::make_unique<HistoryFileCache>();
  for (int m = 57; m < 60; ++m) {
    HistoryBatch b = batch(hour + 60 * m, 1000);
    WriteHistoryBatch(dir.path, b, nullptr, cache.get());
  }
  HistoryFile reader;
  ASSERT_EQ(reader.OpenForReading(HistoryFilePath(dir.path, "10.0.0.1")), kHistoryOpened);
  HistoryEntry stored;
  EXPECT_FALSE(reader.ReadHour(hour, &stored)) << "written before its end";
  auto hours = ReadHistoryHours(reader);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].time, hour);
  EXPECT_EQ(hours[0].sent, 6u);  // the hour in progress, from its minutes

  HistoryBatch next = batch(hour + 3600, 2000);
  WriteHistoryBatch(dir.path, next, nullptr, cache.get());
  ASSERT_TRUE(reader.ReadHour(hour, &stored));
  EXPECT_EQ(stored.sent, 6u);
  EXPECT_EQ(stored.medianUs, 1000u);
  hours = ReadHistoryHours(reader);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[1].medianUs, 2000u);
  EXPECT_EQ(ReadHistoryHours(reader, hour + 1).size(), 1u);

  // The writer ends within the second hour; the next starts an hour later.
  cache.reset();
  HistoryFileCache restarted;
  HistoryBatch later = batch(hour + 7200, 3000);
  WriteHistoryBatch(dir.path, later, nullptr, &restarted);
  ASSERT_TRUE(reader.ReadHour(hour + 3600, &stored));
  EXPECT_EQ(stored.sent, 2u);
  EXPECT_EQ(stored.medianUs, 2000u);
}

// Which hosts a minute's end hands to the writer, with what, and which histories go.
// A history belongs to the host's identity: rows sorted, moved, deleted and edited never
// mix two hosts' minutes.
class HistoryMinuteEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    writer_ = std::make_unique<CHistoryWriter>(dir_.path, nullptr);
    history_ = std::make_unique<History>(*writer_);
  }
  void TearDown() override { DestroyGroups(); }

  HostRecord* Add(const char* name, uint32_t address, const char* hostName = nullptr) {
    HostRecord* h = AppendHost();
    h->name = name;
    h->ipAddress = htonl(address);
    if (hostName != nullptr) {
      h->byHostName = 1;
      h->SetHostName(hostName);
    }
    return h;
  }
  // One minute of a host: `sent` requests settled and a reply of rtt µs for each but
  // `lost` of them.
  void Minute(HostRecord* h, uint32_t sent, uint32_t lost, uint32_t rtt) {
    h->sentCount += sent;
    for (uint32_t i = 0; i < sent - lost; ++i) history_->Reply(*h, 0, rtt);
  }
  // Ends the minute and writes what it handed over (the writer drains its batches and
  // ends, on this thread).
  void Close(int64_t minute, uint32_t minuteSlots = 2880) {
    history_->CloseMinute(minute, minuteSlots, 9600);
    writer_->Stop();
    writer_->Run();
    notes_ = writer_->TakeNotes();
  }
  std::vector<HistoryEntry> Read(const std::string& identity) {
    HistoryFile f;
    if (f.OpenForReading(HistoryFilePath(dir_.path, identity)) != kHistoryOpened) return {};
    return f.ReadMinutes();
  }
  bool Exists(const std::string& identity) { return std::filesystem::exists(HistoryFilePath(dir_.path, identity)); }

  TempDir dir_;
  std::unique_ptr<CHistoryWriter> writer_;
  std::unique_ptr<History> history_;
  std::vector<std::string> notes_;
};

TEST_F(HistoryMinuteEnd, WritesTheHostsThatSentOrHeardAndNoOther) {
  HostRecord* quiet = Add("quiet", 0x0A000001);
  HostRecord* lossy = Add("lossy", 0x0A000002);
  HostRecord* waiting = Add("waiting", 0x0A000003);
  HostRecord* unresolved = Add("unresolved", 0);  // neither a name nor an address: no identity
  HostRecord* twin1 = Add("twin one", 0x0A000004);
  HostRecord* twin2 = Add("twin two", 0x0A000004);
  const int64_t t = kNow - 600;
  Minute(lossy, 4, 4, 0);
  Minute(waiting, 3, 1, 500);
  waiting->pendingSince = 77;  // one more sent, its reply still awaited: not this minute's
  waiting->sentCount += 1;
  Minute(unresolved, 2, 0, 100);
  Minute(twin1, 2, 0, 100);
  Minute(twin2, 2, 1, 300);
  Close(t);
  EXPECT_TRUE(notes_.empty());
  EXPECT_FALSE(Exists("10.0.0.1")) << "nothing sent, nothing heard";
  EXPECT_EQ(Read("10.0.0.2"), (std::vector<HistoryEntry>{{t, 4, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(Read("10.0.0.3"), (std::vector<HistoryEntry>{{t, 3, 2, 500, 500, 500, 500, 500}}));
  EXPECT_EQ(Read("10.0.0.4"), (std::vector<HistoryEntry>{{t, 4, 3, 100, 100, 100, 300, 300}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path), {}), 3);

  // The awaited reply settles in the next minute; a quiet minute writes nothing.
  waiting->pendingSince = 0;
  history_->Reply(*waiting, 0, 700);
  Minute(quiet, 1, 0, 50);
  Close(t + 60);
  EXPECT_EQ(Read("10.0.0.3").back(), (HistoryEntry{t + 60, 1, 1, 700, 700, 700, 700, 700}));
  EXPECT_EQ(Read("10.0.0.2").size(), 1u);
  EXPECT_EQ(Read("10.0.0.1").size(), 1u);

  // The history switched off: nothing more is written.
  Minute(quiet, 1, 0, 50);
  Close(t + 120, 0);
  EXPECT_EQ(Read("10.0.0.1").size(), 1u);
}

// A host answering many times a second: the minute keeps a uniform sample of its round
// trips for the median and the band, and its count, least and most exactly.
TEST_F(HistoryMinuteEnd, ABusyHostsMinuteIsTakenFromASampleWithItsCountAndBoundsExact) {
  HostRecord* busy = Add("busy", 0x0A000009);
  const int64_t t = kNow - 600;
  const uint32_t replies = 20 * kMinuteRoundTripsKept;
  busy->sentCount += replies;
  // Every round trip from 1 to `replies` µs once, in a scrambled order.
  for (uint32_t i = 0; i < replies; ++i) history_->Reply(*busy, 0, 1 + (i * 7919u) % replies);
  Close(t);
  const std::vector<HistoryEntry> minutes = Read("10.0.0.9");
  ASSERT_EQ(minutes.size(), 1u);
  const HistoryEntry& m = minutes[0];
  EXPECT_EQ(m.sent, replies);
  EXPECT_EQ(m.received, replies);
  EXPECT_EQ(m.minUs, 1u);
  EXPECT_EQ(m.maxUs, replies);
  // The sample's figures lie near the true ones (10 %, 50 % and 90 % of `replies`).
  EXPECT_NEAR(m.medianUs, replies * 0.5, replies * 0.15);
  EXPECT_NEAR(m.p10Us, replies * 0.1, replies * 0.08);
  EXPECT_NEAR(m.p90Us, replies * 0.9, replies * 0.08);
}

TEST_F(HistoryMinuteEnd, EachHostKeepsItsOwnHistoryWhateverHappensToTheRows) {
  // Each host's round trip is its own mark: 1000 µs times its number.
  std::map<std::string, HostRecord*> hosts = {
      {"10.0.0.1", Add("d", 0x0A000001)},
      {"10.0.0.2", Add("c", 0x0A000002)},
      {"named.example", Add("b", 0x0A000003, "named.example")},
      {"10.0.0.4", Add("a", 0x0A000004)},
  };
  std::map<std::string, uint32_t> mark = {
      {"10.0.0.1", 1000}, {"10.0.0.2", 2000}, {"named.example", 3000}, {"10.0.0.4", 4000}};
  HostListSort sort;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"unchanged", [] {}},
      {"sorted by name", [&] { SortByColumn(sort, 0); }},
      {"sorted back", [&] { SortByColumn(sort, 0); }},
      {"moved", [&] { MoveRowDown(0); }},
      {"named host re-resolved", [&] { hosts["named.example"]->ipAddress = htonl(0x0A000063); }},
      {"first row deleted",
       [&] {
         std::string first;
         for (auto& [id, h] : hosts)
           if (h->row == 0) first = id;
         RowRange r{0, 0};
         DeleteRows({&r, 1});
         hosts.erase(first);
       }},
      {"address edited",
       [&] {
         HostRecord* h = hosts.at("10.0.0.4");
         h->ipAddress = htonl(0x0A000028);
         hosts.erase("10.0.0.4");
         hosts["10.0.0.40"] = h;
         mark["10.0.0.40"] = 4000;
       }},
  };
  std::map<std::string, size_t> minutes;  // minutes each identity should hold
  std::set<std::string> gone;
  int64_t t = kNow - 3000;
  for (const Step& step : steps) {
    std::set<std::string> before;
    for (auto& [id, h] : hosts) before.insert(id);
    step.change();
    for (auto& [id, h] : hosts) Minute(h, 2, 0, mark[id]);
    Close(t);
    for (const std::string& id : before)
      if (!hosts.count(id)) gone.insert(id);
    for (auto& [id, h] : hosts) {
      ++minutes[id];
      auto read = Read(id);
      ASSERT_EQ(read.size(), minutes[id]) << step.what << ": " << id;
      for (const HistoryEntry& e : read) EXPECT_EQ(e.medianUs, mark[id]) << step.what << ": " << id;
      EXPECT_EQ(read.back().time, t) << step.what << ": " << id;
    }
    for (const std::string& id : gone) EXPECT_FALSE(Exists(id)) << step.what << ": " << id << " kept";
    t += 60;
  }
  EXPECT_EQ(gone.size(), 2u);  // the deleted host's, and the edited address's old one
  EXPECT_EQ(minutes["10.0.0.40"], 1u);
}

}  // namespace
}  // namespace hw
