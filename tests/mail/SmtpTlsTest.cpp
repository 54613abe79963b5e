// Alert mail over TLS against aiosmtpd on loopback, with certificates made by the
// test: STARTTLS and implicit TLS deliver, with AUTH PLAIN where it is offered; a
// certificate for another name, an expired one and one of an unknown issuer are
// refused before anything is sent, and so is a server without STARTTLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mail/MailError.h"
#include "mail/MailJob.h"
#include "mail/SmtpSession.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using test::PeerStep;
using test::ScriptedPeer;
using test::SmtpServerOptions;
using test::SmtpServerProcess;
using test::TestCertificates;

constexpr uint8_t kStartTls = static_cast<uint8_t>(SmtpSecurity::kStartTls);
constexpr uint8_t kTls = static_cast<uint8_t>(SmtpSecurity::kTls);

class SmtpTls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates = std::make_unique<TestCertificates>();
    if (!certificates->Make(&certificateError)) certificates.reset();
  }
  static void TearDownTestSuite() { certificates.reset(); }
  void SetUp() override { ASSERT_NE(certificates, nullptr) << certificateError; }

  // A server with the given certificate (none: plain, without STARTTLS).
  std::unique_ptr<SmtpServerProcess> Server(SmtpServerOptions::Tls tls, const std::string& certificate,
                                            bool loginOnly = false) {
    SmtpServerOptions options;
    options.tls = tls;
    options.certificate = certificate;
    options.key = certificates->serverKey();
    options.loginOnly = loginOnly;
    auto server = std::make_unique<SmtpServerProcess>();
    std::string error;
    if (!server->Start(options, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return server;
  }

  static MailRequest Request(uint16_t port, uint8_t security, const std::string& serverName = "localhost") {
    MailRequest request;
    request.server = serverName;
    request.port = port;
    request.senderAddress = "monitor@example.org";
    request.recipientCount = 1;
    request.recipients[0] = "ops@example.org";
    request.subject = "Host 10.0.0.7 is down";
    request.body = "over TLS";
    request.useLogin = 1;
    request.userName = SmtpServerProcess::kUser;
    request.password = SmtpServerProcess::kPassword;
    request.security = {security, certificates->caFile()};
    return request;
  }

  static std::unique_ptr<TestCertificates> certificates;
  static std::string certificateError;
};

std::unique_ptr<TestCertificates> SmtpTls::certificates;
std::string SmtpTls::certificateError;

// The command words of a transcript ("AUTH PLAIN", "MAIL"), without their arguments.
std::vector<std::string> Commands(const std::vector<std::string>& transcript) {
  std::vector<std::string> out;
  for (const std::string& line : transcript) {
    std::string word = line.substr(0, line.find_first_of(" :"));
    if (word == "AUTH") word = line.substr(0, line.find(' ', 5));
    out.push_back(word);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct DeliveryCase {
  const char* name;
  SmtpServerOptions::Tls serverTls;
  bool loginOnly;
  uint8_t security;
  const char* serverName;
  uint8_t useLogin;
  const char* commands;  // the transcript's command words, in order
};

TEST_F(SmtpTls, DeliversOverStartTlsAndImplicitTls) {
  const DeliveryCase cases[] = {
      {"STARTTLS, AUTH PLAIN offered", SmtpServerOptions::kStartTls, false, kStartTls, "localhost", 1,
       "EHLO STARTTLS EHLO AUTH PLAIN MAIL RCPT DATA QUIT"},
      {"STARTTLS, only AUTH LOGIN offered", SmtpServerOptions::kStartTls, true, kStartTls, "localhost", 1,
       "EHLO STARTTLS EHLO AUTH LOGIN MAIL RCPT DATA QUIT"},
      {"STARTTLS without log-on", SmtpServerOptions::kStartTls, false, kStartTls, "localhost", 0,
       "EHLO STARTTLS EHLO MAIL RCPT DATA QUIT"},
      // An address is checked against the certificate's IP entry.
      {"implicit TLS to an address", SmtpServerOptions::kImplicitTls, false, kTls, "127.0.0.1", 1,
       "EHLO AUTH PLAIN MAIL RCPT DATA QUIT"},
      {"implicit TLS without log-on", SmtpServerOptions::kImplicitTls, false, kTls, "localhost", 0,
       "HELO MAIL RCPT DATA QUIT"},
      // The plain session stays what it was: AUTH LOGIN, whatever the server offers.
      {"plain session", SmtpServerOptions::kPlain, false, 0, "localhost", 1, "EHLO AUTH LOGIN MAIL RCPT DATA QUIT"},
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.serverTls, certificates->good(), c.loginOnly);
    ASSERT_NE(server, nullptr);
    MailRequest request = Request(server->port(), c.security, c.serverName);
    request.useLogin = c.useLogin;
    std::string reason;
    ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
    SmtpServerProcess::Delivered mail;
    ASSERT_TRUE(server->WaitForMessage(1, &mail));
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.org"});
    EXPECT_NE(mail.content.find("over TLS"), std::string::npos);
    EXPECT_EQ(Joined(Commands(server->Transcript())), c.commands);
  }
}

struct RefusalCase {
  const char* name;
  SmtpServerOptions::Tls serverTls;
  std::string certificate;
  std::string caFile;
  uint8_t security;
  uint8_t useLogin;
  int result;
  const char* reason;    // the job's reason text
  const char* commands;  // all the server heard
};

TEST_F(SmtpTls, RefusesWhatCannotBeVerifiedBeforeAnythingIsSent) {
  const std::string ca = certificates->caFile();
  const std::string prefix = "SMTP server localhost: ";
  const RefusalCase cases[] = {
      {"certificate for another name", SmtpServerOptions::kStartTls, certificates->otherName(), ca, kStartTls, 1,
       kMailLogonFailed, "the server's certificate is not accepted: hostname mismatch", "EHLO STARTTLS"},
      {"expired certificate", SmtpServerOptions::kStartTls, certificates->expired(), ca, kStartTls, 1, kMailLogonFailed,
       "the server's certificate is not accepted: certificate has expired", "EHLO STARTTLS"},
      {"certificate of an unknown issuer", SmtpServerOptions::kStartTls, certificates->untrusted(), ca, kStartTls, 1,
       kMailLogonFailed, "the server's certificate is not accepted: unable to get local issuer certificate",
       "EHLO STARTTLS"},
      // Without the CA file the system's store alone does not know the test's CA.
      {"implicit TLS, no CA file", SmtpServerOptions::kImplicitTls, certificates->good(), "", kTls, 0,
       kMailConnectFailed, "the server's certificate is not accepted: unable to get local issuer certificate", ""},
      {"expired certificate, implicit TLS", SmtpServerOptions::kImplicitTls, certificates->expired(), ca, kTls, 1,
       kMailLogonFailed, "the server's certificate is not accepted: certificate has expired", ""},
      {"server without STARTTLS", SmtpServerOptions::kPlain, "", ca, kStartTls, 1, kMailLogonFailed,
       "the server offers no STARTTLS: the session ends before the log-on", "EHLO QUIT"},
      {"CA file missing", SmtpServerOptions::kStartTls, certificates->good(), "/nonexistent/ca.pem", kStartTls, 0,
       kMailConnectFailed, "the CA file /nonexistent/ca.pem cannot be opened: No such file or directory",
       "EHLO STARTTLS"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.serverTls, c.certificate);
    ASSERT_NE(server, nullptr);
    MailRequest request = Request(server->port(), c.security);
    request.useLogin = c.useLogin;
    request.security.smtpCaFile = c.caFile;
    std::string reason;
    EXPECT_EQ(RunMailJob(request, &reason), c.result);
    EXPECT_EQ(MailLastError(), kMailErrTls);
    EXPECT_EQ(reason, prefix + c.reason);
    EXPECT_EQ(reason.find(SmtpServerProcess::kPassword), std::string::npos);
    EXPECT_EQ(server->DeliveredCount(), 0);
    EXPECT_EQ(Joined(Commands(server->Transcript())), c.commands);
  }
}

// A peer that takes the connection and never answers the handshake fails by the
// silence limit, as a silent SMTP server does.
TEST(SmtpTlsLimits, SilentPeerFailsTheHandshakeByTheReplyTimeout) {
  ScriptedPeer peer({});
  CSmtpSession session;
  session.security = SmtpSecurity::kTls;
  session.replyTimeout = 300;
  session.replyCheckInterval = 100;
  EXPECT_FALSE(session.Connect("localhost", peer.port()));
  EXPECT_EQ(session.FailureText(), "no TLS handshake within 300 ms");
  EXPECT_EQ(MailLastError(), kMailErrTimedOut);
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
  EXPECT_TRUE(peer.clientClosed());
}

// Bytes after the STARTTLS reply came in the clear, before TLS: they are no reply of
// the protected session, and the session ends without another word.
TEST(SmtpTlsLimits, BytesAfterTheStartTlsReplyEndTheSession) {
  ScriptedPeer peer({{"", {"220 peer.test ESMTP\r\n"}},
                     {"EHLO ", {"250-peer.test\r\n250 STARTTLS\r\n"}},
                     {"STARTTLS", {"220 go ahead\r\n250 injected\r\n"}}});
  CSmtpSession session;
  session.security = SmtpSecurity::kStartTls;
  EXPECT_FALSE(session.ConnectWithLogin("localhost", peer.port(), "user", "secret"));
  EXPECT_EQ(session.FailureText(), "the server sent more than its STARTTLS reply before the TLS handshake");
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
  ASSERT_EQ(peer.lines().size(), 2u);
  EXPECT_EQ(peer.lines()[1], "STARTTLS");
}

}  // namespace
}  // namespace hw
