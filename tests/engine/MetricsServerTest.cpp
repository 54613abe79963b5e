// The /metrics endpoint with a window of the test's own: what it answers where, and
// that slow scrapers cannot make it hold more than a few copies of the figures.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/Messages.h"
#include "engine/MetricsServer.h"
#include "platform/Gzip.h"
#include "tests/support/Eventually.h"
#include "tests/support/HttpTestClient.h"

namespace hw {
namespace {

// Answers WM_HOST_SNAPSHOT at once with `hosts` hosts, as the window thread would.
class FakeWindow : public MessageTarget {
 public:
  explicit FakeWindow(uint32_t hosts) : hosts_(hosts) {}
  bool Post(uint32_t, WPARAM, LPARAM) override { return true; }
  LRESULT Send(uint32_t message, WPARAM, LPARAM lParam) override {
    // A refused message gets -1, and so does every message once MarkClosing has run.
    // AClosingWindowIsNoSnapshot relies on this to see a 503.
    if (closing_ || message != WM_HOST_SNAPSHOT) return -1;
    ++snapshots;
    auto* s = reinterpret_cast<HostSnapshot*>(lParam);
    s->done = true;
    for (uint32_t i = 0; i < hosts_; ++i) {
      HostSample& h = s->hosts.emplace_back();
      h.address = htonl(0x0A000000u + i);
      h.state = kStateUp;
      h.sent = h.received = 7;
      h.replied = true;
    }
    return 0;
  }
  void MarkClosing() override { closing_ = true; }
  std::atomic<int> snapshots{0};

 private:
  uint32_t hosts_;
  std::atomic<bool> closing_{false};
};

struct Served {
  explicit Served(uint32_t hosts, uint32_t reuseMs = 0) : window(hosts), server(window, reuseMs) {
    std::string why;
    // Port 0 lets the system pick a free port, so tests can run side by side. They must ask Port()
    // for the real one.
    EXPECT_TRUE(server.Start("127.0.0.1:0", &why)) << why;
  }
  // The server is handed this window in its constructor, so the window must be declared first: it
  // is then built before the server and destroyed after it.
  FakeWindow window;
  MetricsServer server;
};

TEST(MetricsServerTest, ServesTheMetricsALinkAndNothingElse) {
  Served s(3);
  const uint16_t port = s.server.Port();
  std::string metrics = test::Get(port, "/metrics");
  // rfind with position 0 can only match at the very start, so this is a starts-with check.
  EXPECT_EQ(metrics.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(test::BodyOf(metrics).find("hostwarden_hosts_watched 3\n"), std::string::npos);
  std::string open = test::Get(port, "/metrics", "Accept: application/openmetrics-text;version=1.0.0\r\n");
  EXPECT_NE(open.find("Content-Type: application/openmetrics-text; version=1.0.0; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_EQ(test::BodyOf(open).substr(test::BodyOf(open).size() - 6), "# EOF\n");
  std::string zipped = test::Get(port, "/metrics", "Accept-Encoding: gzip\r\n");
  EXPECT_NE(zipped.find("Content-Encoding: gzip\r\n"), std::string::npos);
  std::string text;
  ASSERT_TRUE(Gunzip(test::BodyOf(zipped), &text));
  EXPECT_NE(text.find("hostwarden_hosts_watched 3\n"), std::string::npos);
  std::string root = test::Get(port, "/");
  EXPECT_NE(root.find("<a href=\"/metrics\">"), std::string::npos);
  EXPECT_EQ(test::Get(port, "/other").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(MetricsServerTest, ScrapesCloseTogetherShareOneSnapshot) {
  // A reuse time of a minute far outlasts five local requests, so the first snapshot has to serve
  // them all.
  Served s(3, 60000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(test::Get(s.server.Port(), "/metrics").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(s.window.snapshots.load(), 1);
}

TEST(MetricsServerTest, SlowScrapersHoldAtMostTwoCopiesOfTheFigures) {
  // About 10 MB of text: far more than the sockets buffer between them.
  Served s(20000);
  const uint16_t port = s.server.Port();
  auto slow = [port] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // The small receive buffer is set before connecting so that the connection starts with it.
    // Nothing ever reads from this socket, so the server's send stalls with most of the text still
    // to go.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = "GET /metrics HTTP/1.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  };
  int first = slow();
  // Waiting for the count makes sure the first scrape has its snapshot before the second starts.
  // With the default reuse time of 0 the second then takes one of its own.
  ASSERT_TRUE(test::Eventually([&] { return s.window.snapshots.load() == 1; }));
  int second = slow();
  ASSERT_TRUE(test::Eventually([&] { return s.window.snapshots.load() == 2; }));
  // Both still read nothing: a third scrape is turned away rather than copied.
  EXPECT_EQ(test::Get(port, "/metrics").rfind("HTTP/1.1 503", 0), 0u);
  // An unchanged count shows that the refused scrape never reached the window.
  EXPECT_EQ(s.window.snapshots.load(), 2);
  // Once one of them goes, scrapes are answered again.
  close(first);
  // The server notices the closed connection in its own time, so the request is repeated until it
  // succeeds.
  EXPECT_TRUE(test::Eventually([&] { return test::Get(port, "/metrics").rfind("HTTP/1.1 200", 0) == 0; }));
  close(second);
}

TEST(MetricsServerTest, AClosingWindowIsNoSnapshot) {
  Served s(3);
  s.window.MarkClosing();
  EXPECT_EQ(test::Get(s.server.Port(), "/metrics").rfind("HTTP/1.1 503", 0), 0u);
}

}  // namespace
}  // namespace hw
