// Lines for a reader that stops reading: the writer never waits for it, drops and
// counts what does not fit, says so once the reader takes data again, and survives a
// reader that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/LineOutput.h"

namespace hw {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe of one page that nobody reads yet.
struct SmallPipe {
  SmallPipe() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Everything the pipe holds now.
  std::string Drain() {
    std::string text;
    char buf[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  int fds[2] = {-1, -1};
};

// Reads while the writer still has lines to write (within a bound only a broken writer
// misses).
std::string DrainUntilWritten(LineOutput& out, SmallPipe& p) {
  std::string text;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!out.Finish(10) && Clock::now() < end) text += p.Drain();
  return text + p.Drain();
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(LineOutput, AReaderThatStopsReadingNeverHoldsUpTheWriter) {
  SmallPipe p;
  const std::string line(99, 'x');  // 100 bytes with its line feed
  std::string received;
  {
    LineOutput out(p.fds[1], 16 * 1024);
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) out.Write(line);
    // 2000 lines, 200 KB, against a page of pipe and 16 KiB of buffer: no wait at all,
    // the bound is only for a slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    const uint64_t dropped = out.Dropped();
    EXPECT_GT(dropped, 1500u);
    EXPECT_FALSE(out.Finish(100));  // the reader still takes nothing

    // The reader comes back: what waited arrives whole, then the next line tells of
    // the loss before it.
    received = DrainUntilWritten(out, p);
    out.Write("after");
    received += DrainUntilWritten(out, p);
    // Every lost line is told of, by a notice where the loss happened.
    uint64_t told = 0, notices = 0;
    const std::string head = "hostwarden: ", tail = " lines of output dropped: nothing read them in time\n";
    for (size_t at = received.find(head); at != std::string::npos; at = received.find(head, at + 1)) {
      const size_t count = at + head.size();
      ASSERT_EQ(received.compare(received.find(" ", count), tail.size(), tail), 0);
      told += std::stoull(received.substr(count));
      ++notices;
    }
    EXPECT_EQ(told, dropped);
    EXPECT_EQ(Lines(received), 2000 - dropped + notices + 1);
    EXPECT_EQ(received.substr(received.size() - 6), "after\n");
    EXPECT_EQ(received.substr(0, 100), line + "\n");
  }
}

TEST(LineOutput, AReaderThatWentAwayCostsOnlyTheLines) {
  SmallPipe p;
  close(p.fds[0]);
  p.fds[0] = -1;
  LineOutput out(p.fds[1]);
  for (int i = 0; i < 10; ++i) out.Write("nobody reads this");
  EXPECT_FALSE(out.Finish(5000));
  EXPECT_EQ(out.Dropped(), 10u);  // and the process is still here: no SIGPIPE
}

}  // namespace
}  // namespace hw
