#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "NotifyFixture.h"
#include "core/Settings.h"
#include "notify/EventLog.h"

namespace hw {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { currentSettings = std::make_unique<Settings>(); }
  void TearDown() override {
    eventLog.Close();
    currentSettings.reset();
  }
  test::TempDir dir;
  test::RecordingMessages messages;
};

TEST_F(EventLogTest, DirectoryFailsWithTheMessageThenAGoodNameOpensAndAppends) {
  currentSettings->logFileName = dir.path;
  EXPECT_EQ(OpenEventLog(&messages), kLogOpenFailed);
  EXPECT_FALSE(eventLog.IsOpen());
  ASSERT_EQ(messages.Errors().size(), 1u);
  EXPECT_EQ(messages.Errors()[0], "OPEN log file of   " + dir.path + "   failed! (Is a directory)");
  EXPECT_EQ(WriteLogText("lost\r\n"), kLogNotOpen);

  const std::string name = dir / "events.log";
  { std::ofstream(name, std::ios::binary) << "kept\r\n"; }
  currentSettings->logFileName = name;
  EXPECT_EQ(OpenEventLog(&messages), kLogOk);
  EXPECT_TRUE(eventLog.IsOpen());
  EXPECT_EQ(WriteLogText("EVENT: "), kLogOk);
  EXPECT_EQ(WriteLogText("rest\r\n"), kLogOk);
  // Written lines are in the file at once, without a flush.
  EXPECT_EQ(test::ReadFile(name), "kept\r\nEVENT: rest\r\n");
  EXPECT_EQ(eventLog.Flush(), kLogOk);
  // Reopening (the settings dialog confirmed) keeps what is there.
  EXPECT_EQ(OpenEventLog(&messages), kLogOk);
  EXPECT_EQ(WriteLogText("more\r\n"), kLogOk);
  EXPECT_EQ(test::ReadFile(name), "kept\r\nEVENT: rest\r\nmore\r\n");
  EXPECT_EQ(messages.Errors().size(), 1u);
}

TEST_F(EventLogTest, EmptyNameKeepsNoLogAndSaysNothing) {
  currentSettings->logFileName = dir / "a.log";
  ASSERT_EQ(OpenEventLog(&messages), kLogOk);
  currentSettings->logFileName.clear();
  EXPECT_EQ(OpenEventLog(&messages), kLogNoName);
  EXPECT_FALSE(eventLog.IsOpen());
  EXPECT_TRUE(messages.Errors().empty());
  currentSettings.reset();
  EXPECT_EQ(OpenEventLog(&messages), kLogNoName);
}

TEST_F(EventLogTest, FullDiskIsReportedOnceUntilReopened) {
  // /dev/full refuses every write with ENOSPC, as a full disk does.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  currentSettings->logFileName = "/dev/full";
  ASSERT_EQ(OpenEventLog(&messages), kLogOk);
  EXPECT_EQ(WriteLogText("a\r\n"), kLogWriteFailed);
  EXPECT_EQ(WriteLogText("b\r\n"), kLogWriteFailed);
  EXPECT_EQ(WriteLogText("c\r\n"), kLogWriteFailed);
  ASSERT_EQ(messages.Errors().size(), 1u);
  EXPECT_EQ(messages.Errors()[0].rfind("WRITE log file of   /dev/full   failed! (", 0), 0u) << messages.Errors()[0];
  EXPECT_NE(messages.Errors()[0].find(std::strerror(ENOSPC)), std::string::npos);
  ASSERT_EQ(OpenEventLog(&messages), kLogOk);
  EXPECT_EQ(WriteLogText("d\r\n"), kLogWriteFailed);
  EXPECT_EQ(messages.Errors().size(), 2u);
}

TEST(EventLogOpenFailure, SaysTheSystemsReasonAndWhereTheFolderIsTheCause) {
  struct Case {
    std::string name;
    int error;
    bool regular;
    std::string text;
  } cases[] = {
      {"/no/such/dir/x.log", ENOENT, true,
       "OPEN log file of   /no/such/dir/x.log   failed! (No such file or directory); the folder /no/such/dir does "
       "not exist"},
      // A folder this user may not write (one that is not there serves, since root may
      // write every folder that is).
      {"/no/such/dir/x.log", EACCES, true,
       "OPEN log file of   /no/such/dir/x.log   failed! (Permission denied); the folder /no/such/dir is not "
       "writable for this user: choose a log file in a folder of yours"},
      {"/tmp/events.fifo", 0, false, "OPEN log file of   /tmp/events.fifo   failed! (it is not a regular file)"},
      {"x.log", EISDIR, true, "OPEN log file of   x.log   failed! (Is a directory)"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenFailureText(c.name, c.error, c.regular), c.text) << c.name;
}

TEST_F(EventLogTest, NamedPipeIsRefusedWithoutWaitingForAReader) {
  const std::string pipe = dir / "events.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  currentSettings->logFileName = pipe;
  const std::string failed = "OPEN log file of   " + pipe + "   failed! (it is not a regular file)";
  // Opened on a thread of its own: a log that waits for a reader would hold start-up.
  std::promise<int> opened;
  std::future<int> result = opened.get_future();
  std::thread opener([&] { opened.set_value(OpenEventLog(&messages)); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // lets the waiting open go on
    opener.join();
    if (reader >= 0) close(reader);
    FAIL() << "opening a named pipe as the log waited for a reader";
  }
  opener.join();
  EXPECT_EQ(result.get(), kLogOpenFailed);
  EXPECT_FALSE(eventLog.IsOpen());
  // With a reader there the pipe opens at once, and is still no log file.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(OpenEventLog(&messages), kLogOpenFailed);
  EXPECT_FALSE(eventLog.IsOpen());
  close(reader);
  EXPECT_EQ(messages.Errors(), (std::vector<std::string>{failed, failed}));
}

}  // namespace
}  // namespace hw
