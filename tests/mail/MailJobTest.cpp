// Whole mail jobs against a real SMTP server (aiosmtpd) started on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "mail/MailError.h"
#include "mail/MailJob.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using test::SmtpServerProcess;

class MailJobAgainstServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<SmtpServerProcess>();
    if (!server->Start(false, &startError)) server.reset();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { ASSERT_NE(server, nullptr) << startError; }

  static MailRequest Request() {
    MailRequest request;
    request.server = "127.0.0.1";
    request.port = server->port();
    request.senderName = "Hostwarden";
    request.senderAddress = "monitor@example.org";
    request.recipientCount = 2;
    request.recipients[0] = "ops@example.org";
    request.recipients[1] = "oncall@example.net";
    request.subject = "Host 10.0.0.7 is down";
    request.body = "The host stopped answering.\n.\n.hidden line\nend";
    return request;
  }

  static std::unique_ptr<SmtpServerProcess> server;
  static std::string startError;
};

std::unique_ptr<SmtpServerProcess> MailJobAgainstServer::server;
std::string MailJobAgainstServer::startError;

std::string HeaderOf(const std::string& content) { return content.substr(0, content.find("\r\n\r\n") + 2); }
std::string BodyOf(const std::string& content) { return content.substr(content.find("\r\n\r\n") + 4); }

// The value of one field as it went out, folds and all, up to its final CR LF.
std::string RawField(const std::string& header, const std::string& name) {
  const size_t start = header.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "(no " + name + ")";
  size_t end = start + 2;
  do end = header.find("\r\n", end + 1);
  while (end != std::string::npos && end + 2 < header.size() && header[end + 2] == ' ');
  return header.substr(start + name.size() + 4, end - start - name.size() - 4);
}

std::string Without(std::string text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

TEST_F(MailJobAgainstServer, PlainHeloDeliversMessageAsSent) {
  const int before = server->DeliveredCount();
  MailRequest request = Request();
  request.highPriority = 1;
  std::string reason = "stale";
  ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  EXPECT_EQ(reason, "");
  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server->WaitForMessage(before + 1, &mail));
  EXPECT_EQ(mail.sender, "monitor@example.org");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"ops@example.org", "oncall@example.net"}));
  const std::string header = HeaderOf(mail.content);
  EXPECT_EQ(header.rfind("From: Hostwarden <monitor@example.org>\r\n"
                         "To: ops@example.org <ops@example.org>,oncall@example.net <oncall@example.net>\r\n"
                         "Subject: Host 10.0.0.7 is down\r\nDate: ",
                         0),
            0u)
      << header;
  EXPECT_NE(header.find("\r\nX-Priority: 1\r\nX-MSMail-Priority: High\r\nX-Mailer: CSmtpSession v1.21\r\n"
                        "Message-ID: <"),
            std::string::npos)
      << header;
  // The server removed the stuffed periods: the body arrives as written, in CR LF.
  EXPECT_EQ(BodyOf(mail.content), "The host stopped answering.\r\n.\r\n.hidden line\r\nend\r\n");
}

TEST_F(MailJobAgainstServer, LogOnAcceptedAndRefused) {
  const int before = server->DeliveredCount();
  MailRequest request = Request();
  request.useLogin = 1;
  request.userName = SmtpServerProcess::kUser;
  request.password = SmtpServerProcess::kPassword;
  std::string reason;
  ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server->WaitForMessage(before + 1, &mail));
  EXPECT_EQ(HeaderOf(mail.content).find("X-Priority"), std::string::npos);

  request.password = "wrong password";
  EXPECT_EQ(RunMailJob(request, &reason), kMailLogonFailed);
  EXPECT_EQ(reason.rfind("SMTP server 127.0.0.1: 535 ", 0), 0u) << reason;
  EXPECT_EQ(reason.find("wrong password"), std::string::npos);
  EXPECT_EQ(server->DeliveredCount(), before + 1);
}

TEST_F(MailJobAgainstServer, NoRecipientsFailsAtData) {
  MailRequest request = Request();
  request.recipientCount = 0;
  std::string reason;
  EXPECT_EQ(RunMailJob(request, &reason), kMailSendFailed);
  EXPECT_EQ(reason.rfind("SMTP server 127.0.0.1: 503 ", 0), 0u) << reason;
}

TEST_F(MailJobAgainstServer, LargeGroupGetsItsMailWithFoldedHeaderLines) {
  const int before = server->DeliveredCount();
  MailRequest request = Request();
  request.recipientCount = kMaxMailRecipients;
  std::vector<std::string> addresses;
  std::string to;
  for (uint32_t i = 0; i < kMaxMailRecipients; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "r%03u@example-ops.org", i);  // 20 characters
    request.recipients[i] = address;
    addresses.push_back(address);
    to += (i == 0 ? "" : ",") + addresses.back() + " <" + addresses.back() + ">";
  }
  request.subject = "the host of 10.0.0.7 is down:";
  for (int i = 0; i < 20; ++i) request.subject += " rack " + std::to_string(i) + " uplink lost";
  std::string reason;
  ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server->WaitForMessage(before + 1, &mail));
  EXPECT_EQ(mail.recipients, addresses);
  const std::string header = HeaderOf(mail.content);
  for (size_t start = 0, end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 78u) << header.substr(start, end - start);
  }
  // The To list is folded after its commas with a blank of its own, the subject at its
  // own blanks: undone, both are the texts as they were.
  EXPECT_EQ(Without(RawField(header, "To"), "\r\n "), to);
  EXPECT_EQ(Without(RawField(header, "Subject"), "\r\n"), request.subject);
}

TEST_F(MailJobAgainstServer, OneRefusedRecipientFailsTheWholeMessage) {
  const int before = server->DeliveredCount();
  MailRequest request = Request();
  request.recipientCount = 3;
  request.recipients[1] = "refused@example.org";  // the server knows no such user
  request.recipients[2] = "oncall@example.net";
  std::string reason;
  SetMailLastError(0);
  EXPECT_EQ(RunMailJob(request, &reason), kMailSendFailed);
  EXPECT_EQ(MailLastError(), kMailErrBadCommand);
  EXPECT_EQ(reason.rfind("SMTP server 127.0.0.1: 550 ", 0), 0u) << reason;
  // The next mail is delivered; nothing of the refused one came before it.
  request.recipientCount = 1;
  ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server->WaitForMessage(before + 1, &mail));
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(server->DeliveredCount(), before + 1);
}

TEST_F(MailJobAgainstServer, UnicodeMailArrivesAsUtf8) {
  const int before = server->DeliveredCount();
  MailRequest request = Request();
  request.senderName = "Überwachung";
  request.subject = "Hôte 10.0.0.7 injoignable";
  request.body = "Zustand: gestört\nÉtat: hors ligne";
  std::string reason;
  ASSERT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  SmtpServerProcess::Delivered mail;
  ASSERT_TRUE(server->WaitForMessage(before + 1, &mail));
  const std::string header = HeaderOf(mail.content);
  EXPECT_NE(header.find("From: =?UTF-8?B?w5xiZXJ3YWNodW5n?= <monitor@example.org>\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"),
            std::string::npos)
      << header;
  EXPECT_EQ(BodyOf(mail.content), "Zustand: gestört\r\nÉtat: hors ligne\r\n");
}

TEST(MailJobAgainstHeloOnlyServer, LogOnJobFails) {
  SmtpServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(true, &error)) << error;
  MailRequest request;
  request.server = "127.0.0.1";
  request.port = server.port();
  request.senderAddress = "monitor@example.org";
  request.recipientCount = 1;
  request.recipients[0] = "ops@example.org";
  request.useLogin = 1;
  request.userName = SmtpServerProcess::kUser;
  request.password = SmtpServerProcess::kPassword;
  std::string reason;
  EXPECT_EQ(RunMailJob(request, &reason), kMailLogonFailed);
  EXPECT_EQ(reason.rfind("SMTP server 127.0.0.1: 502 ", 0), 0u) << reason;
  // The same server takes the mail without log-on.
  request.useLogin = 0;
  EXPECT_EQ(RunMailJob(request, &reason), kMailSent) << reason;
  SmtpServerProcess::Delivered mail;
  EXPECT_TRUE(server.WaitForMessage(1, &mail));
}

}  // namespace
}  // namespace hw
