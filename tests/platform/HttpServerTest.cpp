// The metrics endpoint's server against well-behaved and hostile clients on loopback.
#include <gtest/gtest.h>

#include <vector>

#include "platform/HttpServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/HttpTestClient.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

class Pieces : public HttpBody {
 public:
  explicit Pieces(int n) : left_(n) {}
  bool Next(std::string* out) override {
    out->append(std::string(1000, 'x'));
    return --left_ > 0;
  }

 private:
  int left_;
};

HttpResponse Handler(const HttpRequest& r) {
  HttpResponse a;
  if (r.target == "/big") {
    a.source = std::make_unique<Pieces>(20000);  // 20 MB, far more than a socket buffers
  } else if (r.target == "/pieces") {
    a.source = std::make_unique<Pieces>(3);
  } else {
    a.body = "target=" + r.target + " accept=" + r.accept + " encoding=" + r.acceptEncoding;
  }
  return a;
}

struct Server {
  explicit Server(HttpLimits limits = {}) : server(Handler, limits) {
    std::string why;
    EXPECT_TRUE(server.Start("127.0.0.1:0", &why)) << why;
  }
  HttpServer server;
};

TEST(HttpServerTest, AnswersAGetWithItsHeaders) {
  Server s;
  std::string a = test::Get(s.server.Port(), "/metrics?x=1", "Accept: text/plain\r\naccept-encoding: gzip\r\n");
  EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
  EXPECT_EQ(test::BodyOf(a), "target=/metrics?x=1 accept=text/plain encoding=gzip");
  EXPECT_EQ(test::BodyOf(test::Get(s.server.Port(), "/pieces")), std::string(3000, 'x'));
}

TEST(HttpServerTest, RefusesWhatItDoesNotServe) {
  Server s;
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"DELETE / HTTP/1.1\r\n\r\n", "HTTP/1.1 405"},
      {"GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400"},
      {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400"},
      {"GET /metrics SPDY/3\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::Exchange(s.server.Port(), c.request).rfind(c.status, 0), 0u) << c.request;
  }
}

TEST(HttpServerTest, AHugeRequestIsCutOffAtTheLimit) {
  Server s;
  // A megabyte of headers: the server answers 413 after its limit and closes; it never
  // holds more than the limit.
  std::string request = "GET /metrics HTTP/1.1\r\n";
  while (request.size() < (1u << 20)) request += "X-Filler: " + std::string(100, 'a') + "\r\n";
  std::string a = test::Exchange(s.server.Port(), request + "\r\n");
  EXPECT_EQ(a.rfind("HTTP/1.1 413", 0), 0u) << a.substr(0, 80);
  // A request line beyond the limit without any line end is cut off too.
  a = test::Exchange(s.server.Port(), "GET /" + std::string(100000, 'a'));
  EXPECT_EQ(a.rfind("HTTP/1.1 413", 0), 0u) << a.substr(0, 80);
}

TEST(HttpServerTest, ASlowRequestIsDroppedAtItsDeadline) {
  HttpLimits limits;
  limits.requestDeadlineMs = 300;
  Server s(limits);
  int fd = test::ConnectLoopback(s.server.Port());
  ASSERT_GE(fd, 0);
  // One byte now and then, never the end of the head: the connection is closed once
  // the deadline has passed, whatever keeps arriving.
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = send(fd, "G", 1, MSG_NOSIGNAL) < 0;
    char b;
    timeval tv{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (recv(fd, &b, 1, 0) == 0) closed = true;
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }));
}

TEST(HttpServerTest, AReaderThatTakesNothingIsDroppedAtItsDeadline) {
  HttpLimits limits;
  limits.responseDeadlineMs = 300;
  Server s(limits);
  int fd = test::ConnectLoopback(s.server.Port());
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /big HTTP/1.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 1; }));
  // The client reads nothing; the server lets go of it instead of producing 20 MB.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }, 10s));
  close(fd);
}

TEST(HttpServerTest, ManyConnectionsAreBoundedAndTheServerStillAnswersAfterwards) {
  HttpLimits limits;
  limits.requestDeadlineMs = 3000;
  Server s(limits);
  std::vector<int> idle;
  size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(test::ConnectLoopback(s.server.Port()));
    most = std::max(most, s.server.OpenConnections());
  }
  // All but the first few are turned away at once (a handful may still wait in the
  // listen queue), and never are more than the limit open.
  EXPECT_TRUE(test::Eventually([&] { return s.server.Refused() >= 150; })) << s.server.Refused() << " refused";
  EXPECT_LE(most, kHttpMaxConnections);
  // The idle ones time out, and a real scrape gets through.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }));
  EXPECT_EQ(test::Get(s.server.Port(), "/").rfind("HTTP/1.1 200", 0), 0u);
  for (int fd : idle) close(fd);
}

TEST(HttpServerTest, ListenAddressesAreChecked) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1:9374", true}, {"[::1]:9374", true},       {"0.0.0.0:0", true},  {"127.0.0.1", false},
      {":9374", false},         {"127.0.0.1:65536", false}, {"host:9374", false}, {"127.0.0.1:x", false},
  };
  for (const Case& c : cases) {
    std::string address, why;
    uint16_t port = 0;
    EXPECT_EQ(ParseListenAddress(c.text, &address, &port, &why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  HttpServer taken(Handler);
  Server s;
  std::string why;
  EXPECT_FALSE(taken.Start("127.0.0.1:" + std::to_string(s.server.Port()), &why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:"), std::string::npos) << why;
}

}  // namespace
}  // namespace hw
