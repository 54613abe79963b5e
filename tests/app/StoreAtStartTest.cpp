// The saved configuration when another process has its store, and what the commands
// leave behind: a reading command writes nothing into the store, a change that could
// not be saved is not announced, and a store held locked is never taken for an empty
// one. The other process is played by a second SQLite connection holding a lock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/CommandLine.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "engine/Engine.h"
#include "engine/SavedConfiguration.h"
#include "platform/StdMessageLoop.h"
#include "tests/app/CommandLineFixture.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// Another process's hold on the store: a shared lock (a read in progress) or an
// exclusive one (a write being committed).
class StoreHolder {
 public:
  StoreHolder(const std::string& path, const char* begin) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // A deferred transaction takes its shared lock with the first read.
    EXPECT_EQ(sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~StoreHolder() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreAtStartTest : public test::CommandLineFixture {
 protected:
  std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(StoreAtStartTest, ReadingCommandsLeaveAnEmptyDatabaseAsItWas) {
  std::ofstream(store()).close();  // a database file without anything in it
  for (std::vector<std::string> args : {std::vector<std::string>{"--list"}, {"--get", "smtpPort"}}) {
    SCOPED_TRACE(args[0]);
    Run(args);
    EXPECT_EQ(fs::file_size(store()), 0u) << "a reading command wrote into the store";
    EXPECT_FALSE(fs::exists(store() + "-journal"));
  }
}

TEST_F(StoreAtStartTest, AChangeThatCouldNotBeSavedIsNotAnnounced) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "first"}).code, kExitOk);
  const std::string before = Bytes(store());
  {
    // A reader in the middle of its read: the save cannot commit within the busy wait.
    StoreHolder reader(store(), "BEGIN");
    Outcome added = Run({"--add", "192.0.2.2", "--name", "second"});
    EXPECT_EQ(added.code, kExitFailed);
    EXPECT_EQ(added.out, "");
    EXPECT_NE(added.err.find("could not be saved"), std::string::npos) << added.err;
  }
  EXPECT_EQ(Bytes(store()), before);
  Outcome list = Run({"--list"});
  EXPECT_NE(list.out.find("first"), std::string::npos);
  EXPECT_EQ(list.out.find("second"), std::string::npos);
}

TEST_F(StoreAtStartTest, ALockedStoreIsNeverTakenForAnEmptyOne) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "saved host"}).code, kExitOk);
  const std::string before = Bytes(store());
  StoreHolder writer(store(), "BEGIN EXCLUSIVE");
  // Each command waits out the store's busy time first.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--list"}, {"--export", (dir_ / "out.cfg").string()}}) {
    SCOPED_TRACE(args[0]);
    Outcome r = Run(args);
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.out, "") << "the defaults were shown or used as the saved configuration";
    EXPECT_NE(r.err.find("is locked by another process"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.cfg"));
  writer.Release();
  EXPECT_EQ(Bytes(store()), before);
}

TEST_F(StoreAtStartTest, TheStartUpLoadWaitsForALockThatEndsAndGivesUpOnOneThatStays) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "saved host"}).code, kExitOk);
  ImageStore imageStore(store());
  std::vector<std::string> told;
  auto waiting = [&](const std::string& why) { told.push_back(why); };
  std::string detail;
  {
    StoreHolder writer(store(), "BEGIN EXCLUSIVE");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      writer.Release();
    });
    int loaded = LoadSavedConfigurationWaiting(imageStore, &detail, {}, waiting, 60000);
    release.join();
    EXPECT_EQ(loaded, kSavedLoaded) << detail;
    EXPECT_EQ(detail, "");
    EXPECT_EQ(ListedHostCount(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("is locked by another process"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("trying again for up to 60 s"), std::string::npos) << told[0];
  }
  told.clear();
  StoreHolder writer(store(), "BEGIN EXCLUSIVE");
  EXPECT_EQ(LoadSavedConfigurationWaiting(imageStore, &detail, {}, waiting, 3000), kSavedLocked);
  EXPECT_NE(detail.find(store() + " is locked by another process"), std::string::npos) << detail;
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(ListedHostCount(), 0u);
}

// The programs that watch: a store that stays locked ends the start with the reason,
// before any worker runs, and nothing is saved over the store.
TEST_F(StoreAtStartTest, TheProgramEndsRatherThanWatchWithoutItsConfiguration) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "saved host"}).code, kExitOk);
  DestroyGroups();
  const std::string before = Bytes(store());
  struct Messages : UserMessages {
    void ShowMessageBox(const std::string&, const std::string&) override {}
    void ReportError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
  } messages;
  StdMessageLoop loop;
  EngineOptions options;
  options.storePath = store();
  options.lockDir = (dir_ / "run").string();
  options.autostartDir = (dir_ / "autostart").string();
  options.silentSound = true;
  options.storeLockWaitMs = 2500;
  {
    StoreHolder writer(store(), "BEGIN EXCLUSIVE");
    Engine engine(options, loop, EngineScreen{nullptr, nullptr, &messages});
    EXPECT_EQ(engine.Start(), Engine::kStoreLocked);
    EXPECT_EQ(engine.HostCount(), 0);
  }
  ASSERT_EQ(messages.errors.size(), 2u);
  EXPECT_NE(messages.errors[0].find("is locked by another process"), std::string::npos) << messages.errors[0];
  EXPECT_NE(messages.errors[1].find("ending, so as not to run without the saved configuration"), std::string::npos)
      << messages.errors[1];
  EXPECT_EQ(Bytes(store()), before);
  EXPECT_FALSE(fs::exists(dir_ / "autostart"));  // no close sequence ran
}

// A stored value out of its range (from an older or edited store) is brought to the
// rule's nearest value at start, and the user hears of it, as on an import.
TEST_F(StoreAtStartTest, AStoredValueOutOfRangeIsRuledAndTold) {
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  {
    ImageStore image(store());
    ASSERT_EQ(LoadSavedConfiguration(image), kSavedLoaded);
    currentSettings->lostRatePercent = 0;  // would raise "lost rate is more than switch" at 0.00 %
    ASSERT_EQ(SaveConfigImage(image), kConfigOk) << image.error();
  }
  DestroyGroups();
  struct Messages : UserMessages {
    void ShowMessageBox(const std::string&, const std::string&) override {}
    void ReportError(const std::string& text) override { errors.push_back(text); }
    void ReportNotice(const std::string& text) override { notices.push_back(text); }
    std::vector<std::string> errors, notices;
  } messages;
  StdMessageLoop loop;
  EngineOptions options;
  options.storePath = store();
  options.lockDir = (dir_ / "run").string();
  options.autostartDir = (dir_ / "autostart").string();
  options.silentSound = true;
  Engine engine(options, loop, EngineScreen{nullptr, nullptr, &messages});
  ASSERT_EQ(engine.Start(), Engine::kStarted);
  EXPECT_EQ(currentSettings->lostRatePercent, 1);
  ASSERT_EQ(messages.notices.size(), 1u);
  EXPECT_EQ(messages.notices[0],
            "the saved configuration: setting lostRatePercent: 0 is out of range (1 to 100); 1 is used");
  engine.Close();
}

// A store that cannot be read is kept for the user to recover: every save over it is
// refused until it is set aside, and then it lies whole under its new name.
TEST_F(StoreAtStartTest, AnUnreadableStoreIsNeverSavedOver) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = Bytes(store());
  ImageStore image(store());
  std::string why;
  ASSERT_EQ(LoadSavedConfiguration(image, &why), kSavedUnreadable);
  EXPECT_EQ(why, "the saved configuration in " + store() + " cannot be read: no stored configuration (MaxLength)");
  hostsChanged = true;
  EXPECT_EQ(SaveConfigImage(image), kConfigNotSaved);
  EXPECT_EQ(SaveConfigImageIfChanged(image), kConfigNotSaved);
  EXPECT_NE(image.error().find(store() + " cannot be read and is kept as it is"), std::string::npos) << image.error();
  EXPECT_EQ(Bytes(store()), before);

  const std::string aside = DamagedStoreName(store(), 0);
  ASSERT_TRUE(SetDamagedStoreAside(image, aside, &why)) << why;
  EXPECT_EQ(Bytes(aside), before);
  EXPECT_EQ(SaveConfigImage(image), kConfigOk) << image.error();
  // Never over a file already there.
  std::ofstream(store() + ".other") << "x";
  EXPECT_FALSE(SetDamagedStoreAside(image, store() + ".other", &why));
  EXPECT_NE(why.find("File exists"), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(store()));
}

}  // namespace
}  // namespace hw
