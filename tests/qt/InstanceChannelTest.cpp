// The running instance's channel with real clients on a socket of the test's own: the
// answer arrives byte for byte whatever its size, a connection beyond the bound is
// closed at once, and a client that never reads is dropped, freeing its place.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <future>
#include <vector>

#include "engine/InstanceSocket.h"
#include "qt/InstanceChannel.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

// Processes events until done holds or ms have passed.
bool Spin(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The connection has ended from the channel's side.
bool Ended(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1;
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    path_ = dir_.path + "/hostwarden.socket";
    std::string why;
    ASSERT_TRUE(channel_.Listen(path_, &why)) << why;
  }

  // The answer, as large as that of 20 000 hosts, each line different.
  static std::string Table() {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "host " + std::to_string(i) + std::string(70, '.') + "\n";
    return text;
  }

  test::TempDir dir_;
  std::string path_;
  int made_ = 0;
  InstanceChannel channel_{[this] {
    ++made_;
    return Table();
  }};
};

TEST_F(InstanceChannelTest, TheAnswerArrivesWholeAndBeyondTheBoundConnectionsCloseAtOnce) {
  // Clients that ask and never read hold every place.
  std::vector<int> holders;
  for (int i = 0; i < kInstancePeerLimit; ++i) {
    int fd = Connect(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kStatusRequest.size()));
    holders.push_back(fd);
  }
  ASSERT_TRUE(Spin([&] { return made_ == kInstancePeerLimit; }, 10000)) << made_;
  EXPECT_EQ(channel_.Peers(), kInstancePeerLimit);

  // One more is closed at once, before it asks anything.
  int extra = Connect(path_);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(Spin([&] { return Ended(extra); }, 2000));
  EXPECT_EQ(made_, kInstancePeerLimit);
  close(extra);

  // The holders are dropped once their time is out, and their places are free again.
  EXPECT_TRUE(Spin(
      [&] {
        for (int fd : holders)
          if (!Ended(fd)) return false;
        return true;
      },
      kAnswerWaitMs + 10000));
  EXPECT_TRUE(Spin([&] { return channel_.Peers() == 0; }, 2000)) << channel_.Peers();
  for (int fd : holders) close(fd);

  // A client that reads gets the answer byte for byte.
  auto asked = std::async(std::launch::async, [this] {
    std::string answer, why;
    int r = AskRunningInstance(path_, kStatusRequest, &answer, &why);
    return r == kAnswered ? answer : "failed: " + why;
  });
  ASSERT_TRUE(Spin([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  std::string answer = asked.get();
  EXPECT_EQ(answer.size(), Table().size());
  EXPECT_TRUE(answer == Table()) << answer.substr(0, 200);
}

}  // namespace
}  // namespace hw
