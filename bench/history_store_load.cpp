// The round-trip history's writing at 65535 hosts: the CPU one minute's write costs
// (the ring files this program keeps), against the same minute as rows of one SQLite
// table in WAL mode, and what each takes on disk per host once its rings are full.
// Usage: history_store_load [HOSTS] (default 65535); writes below a folder in /tmp.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/History.h"

using namespace hw;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t sum = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (e.is_regular_file() && stat(e.path().c_str(), &st) == 0) sum += uint64_t(st.st_blocks) * 512;
  }
  return sum;
}

HistoryBatch Batch(int hosts, int64_t minute, std::mt19937& random) {
  HistoryBatch b;
  b.minuteStart = minute;
  b.minuteSlots = HistoryMinuteSlots(48);
  b.hourSlots = HistoryHourSlots(400);
  b.hosts.resize(hosts);
  for (int i = 0; i < hosts; ++i) {
    b.hosts[i].identity =
        "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    b.hosts[i].sent = 60;
    for (int k = 0; k < 60; ++k) b.hosts[i].roundTrips.push_back(200 + random() % 20000);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int hosts = argc > 1 ? std::atoi(argv[1]) : 65535;
  std::string root = "/tmp/hostwarden-history-load";
  std::filesystem::remove_all(root);
  std::mt19937 random(1);
  int64_t now = std::time(nullptr) / 60 * 60;

  // Ring files: the first minute makes the files; the minutes after it are the steady
  // cost, the first minute of an hour also rolls up the hour before; a writer started
  // anew (a new cache) opens every file and rolls up what the last run left.
  std::string rings = root + "/rings";
  const int64_t hour = now - now % 3600;
  const int minutes = 5;
  HistoryBatch first = Batch(hosts, hour - 60 * (minutes + 1), random);
  auto cache = std::make_unique<HistoryFileCache>();
  double c0 = CpuSeconds();
  WriteHistoryBatch(rings, first, nullptr, cache.get());
  double create = CpuSeconds() - c0;
  double cpu = 0, aggregate = 0;
  for (int m = minutes; m >= 1; --m) {
    HistoryBatch b = Batch(hosts, hour - 60 * m, random);
    double a0 = CpuSeconds();
    for (auto& h : b.hosts) {
      auto copy = h.roundTrips;
      AggregateMinute(b.minuteStart, h.sent, copy);
    }
    aggregate += CpuSeconds() - a0;
    double t0 = CpuSeconds();
    WriteHistoryBatch(rings, b, nullptr, cache.get());
    cpu += CpuSeconds() - t0;
  }
  HistoryBatch next = Batch(hosts, hour, random);
  double h0 = CpuSeconds();
  WriteHistoryBatch(rings, next, nullptr, cache.get());
  double hourChange = CpuSeconds() - h0;
  const double steady = cpu / minutes;
  const double average = (59 * steady + hourChange) / 60;
  std::printf(
      "ring files, %d hosts (%zu files kept open): creating %.3f s CPU; one minute %.3f s CPU (%.2f %% of one "
      "core; %.3f s of it the minute's figures); the hour's first minute %.3f s; over an hour %.2f %% of one core\n",
      hosts, cache->keptOpen(), create, steady, steady / 60 * 100, aggregate / minutes, hourChange, average / 60 * 100);
  cache.reset();  // the writer ends: its files close
  {
    HistoryFileCache restarted;
    HistoryBatch again = Batch(hosts, hour + 60, random);
    double r0 = CpuSeconds();
    std::vector<std::string> notes;
    WriteHistoryBatch(rings, again, &notes, &restarted);
    if (!notes.empty()) std::printf("%zu notes, the first: %s\n", notes.size(), notes.front().c_str());
    std::printf("ring files: the first minute after a restart %.3f s CPU (opens every file, rolls up missed hours)\n",
                CpuSeconds() - r0);
  }
  std::printf("ring files: %.1f KB on disk per host (full size, rings filled or not)\n",
              FolderBytes(rings) / 1024.0 / hosts);

  // SQLite: one table keyed by host and minute, one transaction a minute.
  std::filesystem::create_directories(root);
  std::string dbPath = root + "/history.db";
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE minutes(host INTEGER, minute INTEGER, sent INTEGER, received INTEGER, min INTEGER, "
               "p10 INTEGER, median INTEGER, p90 INTEGER, max INTEGER, PRIMARY KEY(host, minute)) WITHOUT ROWID;"
               "CREATE TABLE hours(host INTEGER, hour INTEGER, sent INTEGER, received INTEGER, min INTEGER, "
               "p10 INTEGER, median INTEGER, p90 INTEGER, max INTEGER, PRIMARY KEY(host, hour)) WITHOUT ROWID;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO minutes VALUES(?,?,?,?,?,?,?,?,?)", -1, &put, nullptr);
  sqlite3_stmt* putHour = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO hours VALUES(?,?,?,?,?,?,?,?,?)", -1, &putHour, nullptr);
  auto insert = [&](sqlite3_stmt* s, int host, int64_t t, const HistoryEntry& e) {
    sqlite3_bind_int(s, 1, host);
    sqlite3_bind_int64(s, 2, t);
    const uint32_t v[7] = {e.sent, e.received, e.minUs, e.p10Us, e.medianUs, e.p90Us, e.maxUs};
    for (int k = 0; k < 7; ++k) sqlite3_bind_int64(s, 3 + k, v[k]);
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  double sqlCpu = 0;
  for (int m = 1; m <= minutes; ++m) {
    HistoryBatch b = Batch(hosts, now - 600 + 60 * m, random);
    double t0 = CpuSeconds();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < hosts; ++i) {
      HistoryEntry e = AggregateMinute(b.minuteStart, b.hosts[i].sent, b.hosts[i].roundTrips);
      insert(put, i, b.minuteStart / 60, e);
      insert(putHour, i, b.minuteStart / 3600, e);  // the hour so far, as the rings do
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlCpu += CpuSeconds() - t0;
  }
  std::printf("SQLite WAL, %d hosts: one minute %.3f s CPU (%.2f %% of one core)\n", hosts, sqlCpu / minutes,
              sqlCpu / minutes / 60 * 100);
  // Size once full: 48 h of minutes and 400 days of hours for a sample of hosts.
  sqlite3_exec(db, "DELETE FROM minutes; DELETE FROM hours;", nullptr, nullptr, nullptr);
  const int sample = 200;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  HistoryEntry e{0, 60, 59, 210, 400, 9000, 15000, 20100};
  for (int t = 0; t < 9600; ++t) {
    for (int i = 0; i < sample; ++i) {
      if (t < 2880) insert(put, i, 28000000 + t, e);
      insert(putHour, i, 470000 + t, e);
    }
  }
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); VACUUM;", nullptr, nullptr, nullptr);
  sqlite3_finalize(put);
  sqlite3_finalize(putHour);
  sqlite3_close(db);
  struct stat st {};
  stat(dbPath.c_str(), &st);
  std::printf("SQLite: %.1f KB per host with full rings (%d hosts, after VACUUM)\n", st.st_size / 1024.0 / sample,
              sample);
  std::filesystem::remove_all(root);
  return 0;
}
