// A saved configuration that exists but cannot be read: the headless runner and the
// commands that show it end with their own status and name the file, instead of
// watching no hosts or showing the defaults as if all were well, and the file is left
// exactly as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "config/ImageStore.h"
#include "platform/KeyValueStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramSandbox.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;

// The files of a folder with their bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  // Keyed by file name, so comparing two of these maps shows a file added, removed or renamed as
  // well as one whose bytes changed.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

// Opening creates the database when no file is there, which the damages that remove the store
// first rely on. A failed ASSERT returns from this helper only; its caller goes on.
void Sql(const fs::path& db, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the program under test is started.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
  const char* name;
  // Turns the good store at db (one host) into a damaged one.
  std::function<void(const fs::path& db)> make;
};

const std::vector<Damage>& Damages() {
  // Built on the first call and shared by the tests, each of which runs its whole check once per
  // entry.
  static const std::vector<Damage> damages = {
      {"cut short",
       [](const fs::path& db) {
         std::string bytes = ReadFile(db);
         // 100 bytes is exactly the SQLite file header: the file still identifies itself as a
         // database, but nothing of its first page follows.
         WriteBytes(db, bytes.substr(0, 100));
       }},
      {"cut after its first page",
       [](const fs::path& db) {
         std::string bytes = ReadFile(db);
         // With 4096-byte pages, the 4608 bytes kept are the whole first page and 512 bytes of the
         // second, so the header is intact and the length is no whole number of pages.
         WriteBytes(db, bytes.substr(0, 4096 + 512));
       }},
      {"garbage",
       [](const fs::path& db) {
         std::string bytes(8192, '\0');
         // A fixed, nonzero seed gives the same garbage on every run; from zero, the shifts and
         // XORs below would yield only zeros.
         uint32_t x = 2463534242u;
         for (char& c : bytes) {
           x ^= x << 13, x ^= x >> 17, x ^= x << 5;
           c = static_cast<char>(x);
         }
         WriteBytes(db, bytes);
       }},
      {"another program's database",
       [](const fs::path& db) {
         // Without the removal, the new table would join the good store, whose host could still be
         // read.
         fs::remove(db);
         Sql(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes(text) VALUES('mine')");
       }},
      {"a value table of another shape",
       [](const fs::path& db) {
         // The old table has to go first, or CREATE TABLE would fail on the name; the result is a
         // sound database whose value_table has the single column x.
         fs::remove(db);
         Sql(db, "CREATE TABLE value_table(x); INSERT INTO value_table VALUES(1)");
       }},
      {"pieces that do not add up",
       [](const fs::path& db) {
         KeyValueStore kv;
         ASSERT_EQ(kv.Open(db.string(), false), KeyValueStore::kOk);
         // Here the database itself stays sound: only the recorded MaxLength changes, while the
         // pieces remain as --add stored them.
         ASSERT_EQ(kv.SetU32(kConfigKey, "MaxLength", 12345), KeyValueStore::kOk);
       }},
  };
  return damages;
}

class DamagedStoreTest : public test::ProgramSandbox {
 protected:
  DamagedStoreTest() : ProgramSandbox("damaged") {}

  fs::path Store() const { return dir_ / "config" / "hostwarden" / "registry.db"; }

  // A store with one host, then damaged.
  void Damaged(const Damage& damage) {
    std::string out;
    // Each round starts from an empty folder; otherwise --add would meet the file the previous
    // round damaged.
    fs::remove_all(dir_ / "config" / "hostwarden");
    ASSERT_EQ(Program({"--add", "192.0.2.1"}, &out), kExitOk) << out;
    damage.make(Store());
  }
};

TEST_F(DamagedStoreTest, TheHeadlessRunnerEndsWithItsStatusAndNamesTheFile) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    Damaged(damage);
    // Taken after the damage and over the whole folder, so a stray file left beside the store
    // fails the comparison too.
    const auto before = Contents(Store().parent_path());
    // Kept outside the store's folder, so the captured output does not disturb that comparison.
    fs::path output = dir_ / "headless.txt";
    test::ChildProcess program({HOSTWARDEN_BINARY, "--headless"}, env_, output);
    ASSERT_TRUE(program.Started());
    // The bound matters because a runner that took the store for an empty one would go on watching
    // and not end by itself.
    int status = program.Wait(30s);
    std::string said = ReadFile(output);
    EXPECT_EQ(status, kExitStoreUnreadable) << said;
    EXPECT_NE(said.find("hostwarden: the saved configuration in " + Store().string() + " cannot be read"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ending rather than watching no hosts"), std::string::npos) << said;
    EXPECT_EQ(said.find("watching 0 hosts"), std::string::npos) << said;
    EXPECT_EQ(Contents(Store().parent_path()), before);
  }
}

TEST_F(DamagedStoreTest, ListAndGetEndWithTheStatusAndNameTheFile) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    Damaged(damage);
    const auto before = Contents(Store().parent_path());
    // The first element spells out its type so that the type of the list can be deduced; the
    // others convert to it.
    for (std::vector<std::string> args : {std::vector<std::string>{"--list"}, {"--get"}, {"--get", "sendMail"}}) {
      SCOPED_TRACE(args[0]);
      std::string out;
      EXPECT_EQ(Program(args, &out), kExitStoreUnreadable) << out;
      // Searching backwards from position 0 can match only at the start, so no output may precede
      // the reason.
      EXPECT_EQ(out.rfind("hostwarden: the saved configuration in " + Store().string() + " cannot be read", 0), 0u)
          << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "nothing but the reason: " << out;
    }
    EXPECT_EQ(Contents(Store().parent_path()), before);
  }
}

// A command that replaces the configuration whole sets the damaged file aside first:
// replaced, never written over.
TEST_F(DamagedStoreTest, ReplacingTheConfigurationKeepsTheDamagedFileRenamed) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    Damaged(damage);
    // Clears set-aside copies first, so that the one counted below must come from --new-template.
    for (const auto& e : fs::directory_iterator(Store().parent_path()))
      if (e.path().filename().string().rfind("registry.db.damaged-", 0) == 0) fs::remove(e.path());
    // Read before the command runs, since afterwards this path holds the new configuration.
    const std::string damagedBytes = ReadFile(Store());
    std::string out;
    ASSERT_EQ(Program({"--new-template"}, &out), kExitOk) << out;
    EXPECT_NE(out.find("; it is kept as " + Store().string() + ".damaged-"), std::string::npos) << out;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(Store().parent_path()))
      if (e.path().filename().string().rfind("registry.db.damaged-", 0) == 0) aside.push_back(e.path());
    // Fatal, because aside[0] is read next.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), damagedBytes);
    // The same --list that fails on a damaged store succeeds now, so a readable store stands at
    // the original path.
    EXPECT_EQ(Program({"--list"}, &out), kExitOk) << out;
  }
}

}  // namespace
}  // namespace hw
