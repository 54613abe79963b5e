// The headless program's metrics listener on an address that is not loopback: a
// namespace of the test's own with 10.77.0.1 on a veth interface. Without a password
// the listener refuses to start and says why, on the output and in the log; with one,
// every request needs it; with a certificate and key it speaks HTTPS only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/ChildProcess.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/Netns.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/RequireRoot.h"
#include "tests/support/TlsTestPeer.h"

namespace hw {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::WaitFor;

constexpr const char* kListen = "10.77.0.1:9374";

class WebAccessTest : public test::ProgramSandbox {
 protected:
  WebAccessTest() : ProgramSandbox("web-access") {}
  void MakeNamespace() {
    // A veth pair to a neighbour namespace puts the address on a real interface (this
    // kernel has no dummy interfaces); the neighbour is never talked to.
    ns_ = lab_.Add("wa");
    test::Netns* peer = lab_.Add("wb");
    ASSERT_TRUE(ns_ && peer) << lab_.Error();
    ASSERT_TRUE(lab_.Link(*ns_, "wa0", "10.77.0.1/24", *peer, "wb0", "10.77.0.2/24")) << lab_.Error();
    std::string out;
    log_ = (dir_ / "events.log").string();
    ASSERT_EQ(
        Program({"--set", std::string("metricsListen=") + kListen, "logFileName=" + log_, "sendMail=0", "playSound=0"},
                &out),
        0)
        << out;
  }
  // The program headless in the namespace, its output in a file of its own.
  std::unique_ptr<test::ChildProcess> Start(const std::string& tag) {
    output_ = dir_ / (tag + ".txt");
    const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", ns_->Name(), HOSTWARDEN_BINARY, "--headless"}, env_, fd);
    close(fd);
    EXPECT_TRUE(child->Started());
    EXPECT_TRUE(WaitFor([&] { return ReadFile(output_).find("headless: watching") != std::string::npos; }, 30s))
        << ReadFile(output_);
    return child;
  }
  void Stop(std::unique_ptr<test::ChildProcess> child) {
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(30s), 0) << ReadFile(output_);
  }
  // A TCP connection to the listener from inside the namespace, or -1.
  int Connect() {
    auto inside = ns_->Enter();
    if (!inside->ok()) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9374);
    inet_pton(AF_INET, "10.77.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  std::string Get(const std::string& headers) {
    const int fd = Connect();
    if (fd < 0) return "";
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = test::ReadAll(fd);
    close(fd);
    return answer;
  }

  test::NetnsLab lab_;
  test::Netns* ns_ = nullptr;
  std::string log_;
  std::filesystem::path output_;
};

// "u:right password" and "u:wrong" in Base64.
const std::string kRight = "Authorization: Basic dTpyaWdodCBwYXNzd29yZA==\r\n";
const std::string kWrong = "Authorization: Basic dTp3cm9uZw==\r\n";

TEST_F(WebAccessTest, OffLoopbackTheListenerNeedsThePassword) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(MakeNamespace());
  const std::string refusal =
      std::string("metrics: not listening on ") + kListen +
      ": an address other than loopback needs a password; set webPassword (hostwarden --set webPassword=-), or "
      "listen on 127.0.0.1";
  auto child = Start("without");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(output_).find("hostwarden: " + refusal) != std::string::npos; }, 30s))
      << ReadFile(output_);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log_).find(" " + refusal + "\r\n") != std::string::npos; }, 30s))
      << ReadFile(log_);
  EXPECT_LT(Connect(), 0) << "listening without a password";
  Stop(std::move(child));

  std::string out;
  ASSERT_EQ(Program({"--set", "webPassword=right password"}, &out), 0) << out;
  child = Start("with");
  ASSERT_TRUE(WaitFor([&] { return !Get("").empty(); }, 30s)) << ReadFile(output_);
  EXPECT_EQ(ReadFile(output_).find("metrics:"), std::string::npos) << ReadFile(output_);
  for (const std::string& headers : {std::string(), kWrong}) {
    const std::string a = Get(headers);
    EXPECT_EQ(a.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("WWW-Authenticate: Basic realm=\"Hostwarden\", charset=\"UTF-8\"\r\n"), std::string::npos) << a;
  }
  // The scrape needs the window thread, which the program runs.
  const std::string a = Get(kRight);
  EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.substr(0, 300);
  EXPECT_NE(test::BodyOf(a).find("hostwarden_hosts_watched 0"), std::string::npos) << a.substr(0, 300);
  Stop(std::move(child));
}

TEST_F(WebAccessTest, WithACertificateTheListenerSpeaksHttpsAndAWrongKeyKeepsItShut) {
  HW_REQUIRE_ROOT();
  ASSERT_NO_FATAL_FAILURE(MakeNamespace());
  const std::string cert = (dir_ / "web.pem").string(), key = (dir_ / "web.key").string();
  const std::string other = (dir_ / "other.key").string();
  ASSERT_TRUE(test::WriteSelfSigned(key, cert));
  ASSERT_TRUE(test::WriteSelfSigned(other, ""));
  std::string out;
  ASSERT_EQ(Program({"--set", "webPassword=right password", "webCertFile=" + cert, "webKeyFile=" + other}, &out), 0)
      << out;
  auto child = Start("wrong-key");
  const std::string refusal = std::string("hostwarden: metrics: cannot serve HTTPS on ") + kListen + ": the key file " +
                              other + " does not match the certificate file " + cert;
  EXPECT_TRUE(WaitFor([&] { return ReadFile(output_).find(refusal) != std::string::npos; }, 30s)) << ReadFile(output_);
  EXPECT_LT(Connect(), 0) << "listening with a key that is not the certificate's";
  Stop(std::move(child));

  ASSERT_EQ(Program({"--set", "webKeyFile=" + key}, &out), 0) << out;
  child = Start("https");
  ASSERT_TRUE(WaitFor([&] { return Connect() >= 0; }, 30s)) << ReadFile(output_);
  // The certificate names 127.0.0.1 and localhost; the client checks it by name.
  test::TlsAnswer a = test::TlsExchange(Connect(), cert, "GET /metrics HTTP/1.1\r\n" + kRight + "\r\n");
  ASSERT_TRUE(a.handshake) << a.error;
  EXPECT_EQ(a.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a.text.substr(0, 300);
  EXPECT_NE(a.text.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"), std::string::npos);
  a = test::TlsExchange(Connect(), cert, "GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.text.rfind("HTTP/1.1 401 ", 0), 0u) << a.text.substr(0, 300);
  // Plain HTTP gets no answer at all.
  EXPECT_EQ(Get(kRight).find("HTTP/1.1"), std::string::npos);
  Stop(std::move(child));
}

}  // namespace
}  // namespace hw
