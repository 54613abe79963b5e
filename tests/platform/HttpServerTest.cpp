// The metrics endpoint's server against well-behaved and hostile clients on loopback.
#include <gtest/gtest.h>

#include <vector>

#include "platform/HttpServer.h"
#include "platform/PasswordVerifier.h"
#include "tests/support/Eventually.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestPeer.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

// A body that arrives in blocks of 1000 bytes, one per call of Next, so a test can tell from the
// length alone whether all of it came through. The block count must be at least 1: with 0 the
// first call still appends a block before it reports the end.
class Pieces : public HttpBody {
 public:
  explicit Pieces(int n) : left_(n) {}
  bool Next(std::string* out) override {
    out->append(std::string(1000, 'x'));
    // The last block is appended by the same call that returns false, so a caller must send what
    // it was given before it stops. With 3 the calls return true, true, false and yield 3000
    // bytes.
    return --left_ > 0;
  }

 private:
  int left_;
};

// Answers in one of two ways: two targets stream a body through Pieces, and any other target
// echoes what the parser handed over. The echo lets a test compare the parsed fields, and its
// "target=" also betrays that the handler ran at all.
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

// Starts a server for the length of a test. Port 0 lets the kernel pick a free port, so tests ask
// server.Port() for the real one. A failed start is recorded by EXPECT but does not end the test,
// as ASSERT cannot be used in a constructor.
struct Server {
  explicit Server(HttpLimits limits = {}, const HttpAccess& access = {}) : server(Handler, limits) {
    std::string why;
    EXPECT_TRUE(server.Start("127.0.0.1:0", access, &why)) << why;
  }
  HttpServer server;
};

// A self-signed certificate and its key in a folder of the test's own.
struct Certificate {
  Certificate() {
    EXPECT_TRUE(test::WriteSelfSigned(key, cert));
    EXPECT_TRUE(test::WriteSelfSigned(otherKey, ""));
  }
  // Must stay the first member: members are initialised in the order they are declared, and the
  // three paths below are built from this folder. The constructor's body runs after all four
  // exist.
  test::TempDir dir;
  std::string cert = dir / "web.pem";
  std::string key = dir / "web.key";
  std::string otherKey = dir / "other.key";
};

// Builds the whole header line with its line end. The part before the credentials is 21 characters
// long, which is why callers use substr(21) to put the same credentials behind another scheme or
// spelling.
std::string BasicHeader(const std::string& userAndPassword) {
  // Base64 gives 4 characters for every started group of 3 bytes, and EVP_EncodeBlock also writes
  // a closing NUL. For "admin:", 6 bytes, that is 4 * 2 + 1 = 9; the call returns 8, and the
  // resize drops the NUL, which would otherwise end up inside the header.
  std::string out(4 * ((userAndPassword.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(userAndPassword.data()),
                                                 static_cast<int>(userAndPassword.size()))));
  return "Authorization: Basic " + out + "\r\n";
}

TEST(HttpServerTest, AnswersAGetWithItsHeaders) {
  Server s;
  // The query must stay part of the target, and the second header name is in lower case because
  // header names are matched whatever their case.
  std::string a = test::Get(s.server.Port(), "/metrics?x=1", "Accept: text/plain\r\naccept-encoding: gzip\r\n");
  // rfind with position 0 can only match at the start, so this is a prefix test. The same form is
  // used throughout these tests.
  EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
  EXPECT_EQ(test::BodyOf(a), "target=/metrics?x=1 accept=text/plain encoding=gzip");
  EXPECT_EQ(test::BodyOf(test::Get(s.server.Port(), "/pieces")), std::string(3000, 'x'));
}

TEST(HttpServerTest, RefusesWhatItDoesNotServe) {
  Server s;
  // Other methods get 405. A GET that announces a body, by length or by chunks, gets 400, as does
  // a first line that is not an HTTP request. The text goes out exactly as written, and only the
  // start of the status line is compared.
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
  // Each filler line is just 112 bytes, and it takes 9363 of them to pass a megabyte, so it is the
  // sum of the head that must trip the limit here and not the length of one line.
  std::string a = test::Exchange(s.server.Port(), request + "\r\n");
  EXPECT_EQ(a.rfind("HTTP/1.1 413", 0), 0u) << a.substr(0, 80);
  // A request line beyond the limit without any line end is cut off too.
  a = test::Exchange(s.server.Port(), "GET /" + std::string(100000, 'a'));
  EXPECT_EQ(a.rfind("HTTP/1.1 413", 0), 0u) << a.substr(0, 80);
}

TEST(HttpServerTest, ASlowRequestIsDroppedAtItsDeadline) {
  HttpLimits limits;
  // Short enough that the deadline, not the loop's own end, closes the connection: at about 20 ms
  // a round it passes after some 15 rounds.
  limits.requestDeadlineMs = 300;
  Server s(limits);
  int fd = test::ConnectLoopback(s.server.Port());
  ASSERT_GE(fd, 0);
  // One byte now and then, never the end of the head: the connection is closed once
  // the deadline has passed, whatever keeps arriving.
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // The 200 rounds only bound the test. If the server never closed, they would take about 4
  // seconds and leave closed false.
  for (int i = 0; i < 200 && !closed; ++i) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test program.
    closed = send(fd, "G", 1, MSG_NOSIGNAL) < 0;
    char b;
    timeval tv{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Zero means the peer closed the connection. A timeout returns -1 instead, and the loop goes
    // on to send the next byte.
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
  // A small receive buffer makes the server's writes stall early, since the kernel takes in little
  // on behalf of a client that never reads.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET /big HTTP/1.1\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Waiting for the connection to be counted comes first. Otherwise the wait for zero below could
  // succeed before the server had even accepted it.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 1; }));
  // The client reads nothing; the server lets go of it instead of producing 20 MB.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }, 10s));
  close(fd);
}

TEST(HttpServerTest, ManyConnectionsAreBoundedAndTheServerStillAnswersAfterwards) {
  HttpLimits limits;
  // Long enough for the idle connections to hold their places while all 200 are made, yet short
  // enough for them to time out later in the test.
  limits.requestDeadlineMs = 3000;
  Server s(limits);
  std::vector<int> idle;
  size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(test::ConnectLoopback(s.server.Port()));
    // Sampled after each connect, so the peak is seen while the pressure builds and not just at
    // the end.
    most = std::max(most, s.server.OpenConnections());
  }
  // All but the first few are turned away at once (a handful may still wait in the
  // listen queue), and never are more than the limit open.
  EXPECT_TRUE(test::Eventually([&] { return s.server.Refused() >= 150; })) << s.server.Refused() << " refused";
  EXPECT_LE(most, kHttpMaxConnections);
  // The idle ones time out, and a real scrape gets through.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }));
  EXPECT_EQ(test::Get(s.server.Port(), "/").rfind("HTTP/1.1 200", 0), 0u);
  // The client's ends are closed only here, so the count could not have dropped to zero because
  // the clients left.
  for (int fd : idle) close(fd);
}

// Port 0 is accepted and 65536 is not, an IPv6 address needs its brackets, and a host name is
// refused. A refusal must also fill in the reason.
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
  // The other server still holds this port, so the listen itself fails although the address is
  // well formed. The message must name the address.
  EXPECT_FALSE(taken.Start("127.0.0.1:" + std::to_string(s.server.Port()), &why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:"), std::string::npos) << why;
}

TEST(HttpServerTest, APasswordIsAskedOfEveryRequestAndNoHintGiven) {
  HttpAccess access;
  // The password holds a colon on purpose: only the first colon of the credentials ends the user
  // name. "admin:s3cret:pass" therefore gives "s3cret:pass" and is served, while "s3cret:pass"
  // gives just "pass" and is refused.
  access.passwordVerifier = MakePasswordVerifier("s3cret:pass", kPasswordMinIterations);
  Server s({}, access);
  const std::string refusal = "HTTP/1.1 401 Unauthorized\r\n";
  struct Case {
    const char* name;
    std::string headers;
    bool served;
  } cases[] = {
      {"no header", "", false},
      {"wrong password", BasicHeader("admin:s3cret"), false},
      {"empty password", BasicHeader("admin:"), false},
      {"password as user name", BasicHeader("s3cret:pass"), false},
      {"right password", BasicHeader("admin:s3cret:pass"), true},
      {"any user name", BasicHeader(":s3cret:pass"), true},
      {"scheme in lower case", "authorization: basic " + BasicHeader("x:s3cret:pass").substr(21), true},
      {"no colon", BasicHeader("s3cretpass"), false},
      {"not Base64", "Authorization: Basic !!!!\r\n", false},
      {"cut Base64", "Authorization: Basic YWRtaW46c\r\n", false},
      {"another scheme", "Authorization: Bearer " + BasicHeader("admin:s3cret:pass").substr(21), false},
      {"scheme alone", "Authorization: Basic\r\n", false},
  };
  std::string firstRefusal;
  for (const Case& c : cases) {
    // The refusal must not depend on the target, so a client without the password cannot learn
    // which paths exist.
    for (const char* path : {"/metrics", "/", "/anything"}) {
      const std::string a = test::Get(s.server.Port(), path, c.headers);
      if (c.served) {
        EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name << " " << path << "\n" << a;
        EXPECT_EQ(a.find("WWW-Authenticate"), std::string::npos) << c.name;
        continue;
      }
      EXPECT_EQ(a.rfind(refusal, 0), 0u) << c.name << " " << path << "\n" << a;
      EXPECT_NE(a.find("\r\nWWW-Authenticate: Basic realm=\"Hostwarden\", charset=\"UTF-8\"\r\n"), std::string::npos)
          << c.name << "\n"
          << a;
      EXPECT_EQ(a.find("target="), std::string::npos) << c.name << ": the handler answered";
      // Every refusal is the same answer, whatever was wrong.
      if (firstRefusal.empty()) firstRefusal = a;
      // Whole answers are compared, headers included, across all refused cases and paths. A header
      // whose value changed from one answer to the next would fail here too.
      EXPECT_EQ(a, firstRefusal) << c.name;
    }
  }
  // Without a password asked, no header is needed and none is named.
  Server open;
  EXPECT_EQ(test::Get(open.server.Port(), "/").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(HttpServerTest, LoopbackAddressesAreKnown) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},        {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},         {"10.77.0.1", false},  {"128.0.0.1", false}, {"::", false},
      {"::ffff:10.0.0.1", false}, {"fe80::1", false},    {"localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(HttpServerTest, WithACertificateItSpeaksHttpsOnly) {
  Certificate c;
  HttpAccess access;
  access.certFile = c.cert;
  access.keyFile = c.key;
  access.passwordVerifier = MakePasswordVerifier("pw", kPasswordMinIterations);
  Server s({}, access);
  // The rest of the test means nothing on a plain connection, so it stops here if TLS is off.
  ASSERT_TRUE(s.server.Tls());
  const std::string get = "GET /pieces HTTP/1.1\r\nHost: x\r\n" + BasicHeader("u:pw") + "\r\n";
  test::TlsAnswer a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, get);
  ASSERT_TRUE(a.handshake) << a.error;
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.text;
  EXPECT_NE(a.text.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"), std::string::npos) << a.text;
  EXPECT_EQ(test::BodyOf(a.text), std::string(3000, 'x'));
  // A body far bigger than the socket's buffer arrives whole through the TLS session.
  a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert,
                        "GET /big HTTP/1.1\r\n" + BasicHeader("u:pw") + "\r\n");
  // 20000 blocks of 1000 bytes: a write that TLS takes only in part must be carried on without
  // losing or repeating bytes, or the size is off.
  EXPECT_EQ(test::BodyOf(a.text).size(), 20000u * 1000u);
  // The password is still asked for, over TLS too.
  a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.text.rfind("HTTP/1.1 401 ", 0), 0u) << a.text;
  // TLS 1.2 is served, but without renegotiation.
  a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, get, TLS1_2_VERSION);
  EXPECT_EQ(a.protocol, "TLSv1.2");
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.error;
  a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, get, TLS1_2_VERSION, true);
  // Checked before the renegotiation, because a session that never came up would report none
  // either.
  EXPECT_TRUE(a.handshake) << a.error;
  EXPECT_FALSE(a.renegotiated);
  // A client that offers no more than TLS 1.1 gets no session.
  a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, get, TLS1_1_VERSION);
  EXPECT_FALSE(a.handshake);
  // Plain HTTP on the TLS port fails the handshake: no answer, the connection closed.
  EXPECT_EQ(test::Get(s.server.Port(), "/pieces", BasicHeader("u:pw")).find("HTTP/1.1"), std::string::npos);
  // Failed handshakes must give their places back as well, or they would use up the connection
  // limit.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }));
  // And plain HTTP names no transport security.
  Server plain;
  EXPECT_EQ(test::Get(plain.server.Port(), "/").find("Strict-Transport-Security"), std::string::npos);
}

// Start must fail with a message that names the address first and then the file at fault. The
// cases cover a missing file, a key of another certificate, a file without the expected PEM block,
// a certificate without a key, and a folder in place of a file.
TEST(HttpServerTest, ACertificateOrKeyThatCannotBeUsedKeepsItFromListening) {
  Certificate c;
  test::WriteFile(c.dir / "garbage.pem", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
  const std::string missing = c.dir / "missing.pem";
  struct Case {
    std::string cert, key, says;
  } cases[] = {
      {missing, c.key, "the certificate file " + missing + " cannot be opened: No such file or directory"},
      {c.cert, missing, "the key file " + missing + " cannot be opened: No such file or directory"},
      {c.cert, c.otherKey, "the key file " + c.otherKey + " does not match the certificate file " + c.cert},
      {c.dir / "garbage.pem", c.key, "the certificate file " + c.dir / "garbage.pem" + " holds no PEM certificate"},
      {c.cert, c.cert, "the key file " + c.cert + " holds no PEM private key"},
      {c.cert, "", "HTTPS needs both a certificate file and its key file"},
      {c.dir.path, c.key, "the certificate file " + c.dir.path + " is not a regular file"},
  };
  for (const Case& k : cases) {
    HttpServer server(Handler);
    std::string why;
    EXPECT_FALSE(server.Start("127.0.0.1:0", HttpAccess{"", k.cert, k.key}, &why)) << k.says;
    EXPECT_EQ(why.rfind("cannot serve HTTPS on 127.0.0.1:0: ", 0), 0u) << why;
    EXPECT_NE(why.find(k.says), std::string::npos) << why;
    // Port() stays 0 until the server listens, so this shows that the files are checked before any
    // client could connect.
    EXPECT_EQ(server.Port(), 0) << "listening after all";
  }
}

TEST(HttpServerTest, ASlowTlsClientIsDroppedAtTheRequestDeadline) {
  Certificate c;
  HttpLimits limits;
  limits.requestDeadlineMs = 300;
  Server s(limits, HttpAccess{"", c.cert, c.key});
  // One connects and says nothing; another sends half a handshake record's header.
  int silent = test::ConnectLoopback(s.server.Port());
  int half = test::ConnectLoopback(s.server.Port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  // A TLS record header is five bytes long, so after these four the server has to go on waiting.
  // The request deadline must therefore cover the handshake and not start only after it.
  send(half, "\x16\x03\x01\x02", 4, MSG_NOSIGNAL);
  // Both must be seen open before the clock starts, or the wait for zero could pass before they
  // were accepted.
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 2; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(test::Eventually([&] { return s.server.OpenConnections() == 0; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  char b;
  // Zero is an orderly close and -1 a reset; either shows that the server let go. Only received
  // data would fail.
  EXPECT_LE(recv(silent, &b, 1, 0), 0);  // closed by the server
  EXPECT_LE(recv(half, &b, 1, 0), 0);
  close(silent);
  close(half);
  // A client in time is still served.
  test::TlsAnswer a = test::TlsExchange(test::ConnectLoopback(s.server.Port()), c.cert, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.error;
}

}  // namespace
}  // namespace hw
