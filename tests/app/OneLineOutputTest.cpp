// Values that raise false alarms or break lines are refused at entry on the command
// line, and a text that still holds a line break (an old configuration file, a reverse
// lookup, a description of several lines) is written escaped in --list and in the
// headless output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/CommandLine.h"
#include "app/HeadlessScreen.h"
#include "config/FileCommands.h"
#include "config/ImageStore.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "tests/app/CommandLineFixture.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

class OneLineOutputTest : public test::CommandLineFixture {
 protected:
  static size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(OneLineOutputTest, TheCommandLineRefusesWhatWouldRaiseFalseAlarmsOrBreakLines) {
  ASSERT_EQ(Run({"--add", "192.0.2.1", "--name", "first"}).code, kExitOk);
  const std::string stored = Run({"--get"}).out + Run({"--list"}).out;
  const std::vector<std::vector<std::string>> refused = {
      {"--set", "lostRatePercent=0"},  // "lost rate is more than switch" on a perfect host
      {"--set", "lostRatePercent=-1"},
      {"--set", "continuousLostCount=0"},
      {"--set", "smtpPort=0"},
      {"--set", "senderName=Ops\r\nBcc: all@example.org"},
      {"--set", "downMailSubject=down\nnow"},
      {"--set", "recipients=ops@example.org\r\nRCPT TO:<all@example.org>:0"},
      {"--add", "192.0.2.2", "--name", "Router\r\nEVENT: forged    10.0.0.9    point is up"},
      {"--add", "192.0.2.3", "--description", "a\x1b[2Jb"},
      {"--add", "192.0.2.10-192.0.2.12", "--name", "range\n"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    Outcome r = Run(args);
    EXPECT_EQ(r.code, kExitBadInput) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(Run({"--get"}).out + Run({"--list"}).out, stored);
  // The ranges' ends and the multi-line texts' line breaks are taken.
  EXPECT_EQ(Run({"--set", "lostRatePercent=100", "downMailBody=line 1\r\nline 2"}).code, kExitOk);
  EXPECT_EQ(Run({"--add", "192.0.2.4", "--description", "first\r\nsecond"}).code, kExitOk);
}

TEST_F(OneLineOutputTest, AnOldNameWithALineBreakStaysOnItsLine) {
  // An old file or a reverse lookup brought the line break; the rules only guard entry.
  ASSERT_EQ(Run({"--add", "192.0.2.1"}).code, kExitOk);
  HostAtRow(0)->name = "Router\nforged line";
  HostAtRow(0)->description = "two\r\nlines";
  ImageStore imageStore(store());
  ASSERT_EQ(SaveConfigImage(imageStore), kConfigOk);
  DestroyGroups();

  Outcome list = Run({"--list"});
  EXPECT_EQ(Lines(list.out), 3u) << list.out;  // heading, the host, the count
  EXPECT_NE(list.out.find("Router\\nforged line"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("two\\r\\nlines\n"), std::string::npos) << list.out;

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    HeadlessScreen screen(pipeFds[1], pipeFds[1]);
    EventRow row;
    row.eventText = "point is down";
    row.description = "Router\r\nEVENT: Thursday   forged    10.0.0.9    point is up";
    row.address = "192.0.2.1    ";
    row.time = "Thursday";
    screen.AppendEvent(row);
    screen.ReportError("a reply\r\nin two lines");
    ASSERT_TRUE(screen.Finish(5000));
  }
  close(pipeFds[1]);
  std::string printed;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  // Two lines (the two streams' writers may take turns either way).
  EXPECT_EQ(Lines(printed), 2u) << printed;
  EXPECT_NE(printed.find("EVENT: Thursday   Router\\r\\nEVENT: Thursday   forged    10.0.0.9    point is up    "
                         "192.0.2.1    point is down\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("hostwarden: a reply\\r\\nin two lines\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace hw
