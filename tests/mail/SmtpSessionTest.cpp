// The session against a scripted peer on loopback, for faults a real server never
// shows: odd greetings, replies in pieces, silence, overlong lines, a bad QUIT.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mail/Base64Codec.h"
#include "mail/MailError.h"
#include "mail/MailJob.h"
#include "mail/MailMessage.h"
#include "mail/SmtpSession.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using test::PeerStep;
using test::ScriptedPeer;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SmtpSession, RefusingGreetingIsAnsweredWithQuit) {
  ScriptedPeer peer({{"", {"554 5.7.1 go away\r\n"}}, {"QUIT", {"221 bye\r\n"}}});
  CSmtpSession session;
  // The last error outlives a session, so it is cleared to keep an earlier test's value from
  // passing for this one's.
  SetMailLastError(0);
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(MailLastError(), kMailErrWrongReply);
  EXPECT_EQ(session.LastResponse(), "554 5.7.1 go away");
  EXPECT_EQ(session.FailureText(), "554 5.7.1 go away");
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.IsOpen());
  // The peer's thread writes the recorded lines, so they may be read only after Finish.
  peer.Finish();
  // QUIT alone: after a refusing greeting the session must not go on to HELO.
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"QUIT"});
  EXPECT_TRUE(peer.clientClosed());
}

TEST(SmtpSession, LogsOnThroughSplitMultiLineReplyAndKeepsSurplusForNextReply) {
  ScriptedPeer peer({
      {"", {"220 peer.test ESMTP\r\n"}},
      // The EHLO reply in three packets, one of them cut inside a line.
      {"EHLO ", {"250-peer.test greets you\r\n250-AUTH LOGIN\r\n250-SIZE", " 1000\r\n", "250 HELP\r\n"}},
      {"AUTH LOGIN", {"334 VXNlcm5hbWU6\r\n"}},
      {CBase64Codec::Encode("user"), {"334 UGFzc3dvcmQ6\r\n"}},
      {CBase64Codec::Encode("pass word"), {"235 2.7.0 Authentication successful\r\n"}},
      // Two replies in one packet: the second belongs to RCPT TO.
      {"MAIL FROM:", {"250 sender ok\r\n250 recipient ok\r\n"}},
      {"RCPT TO:", {}},
      {"DATA", {"354 go ahead\r\n"}},
      {".", {"250 queued\r\n"}, true},
      {"QUIT", {"221 bye\r\n"}},
  });
  CSmtpSession session;
  // Logging on greets with EHLO, where plain Connect says HELO, because AUTH is an extension of
  // ESMTP.
  ASSERT_TRUE(session.ConnectWithLogin("127.0.0.1", peer.port(), "user", "pass word")) << session.FailureText();
  CMailMessage message;
  message.from = CMailAddress("Monitor", "mon@example.org");
  message.AddRecipient(CMailAddress("ops@example.org", "ops@example.org"));
  message.subject = "down";
  // These lines go out as "..", "..x" and "last". The script's "." step is exact for that reason:
  // as a mere beginning it would match ".." and answer before the data ends.
  message.SetBody(".\n.x\nlast");
  // The peer says nothing to RCPT TO. Its answer came in the same packet as MAIL FROM's, so the
  // session must keep the bytes beyond the first reply; if it threw them away it would wait here
  // until the reply limit.
  ASSERT_TRUE(session.SendMailMessage(message, 0)) << session.FailureText();
  EXPECT_TRUE(session.Disconnect());
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
  const std::vector<std::string>& lines = peer.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
  EXPECT_GT(lines[0].size(), 5u);
  EXPECT_EQ(lines[1], "AUTH LOGIN");
  EXPECT_EQ(lines[2], "dXNlcg==");
  EXPECT_EQ(lines[3], "cGFzcyB3b3Jk");
  EXPECT_TRUE(Contains(lines, "MAIL FROM:<mon@example.org>"));
  EXPECT_TRUE(Contains(lines, "RCPT TO:<ops@example.org>"));
  EXPECT_TRUE(Contains(lines, "To: ops@example.org <ops@example.org>"));
  // Dot-stuffed on the wire: no body line can end the data early.
  const auto body = std::find(lines.begin(), lines.end(), "..");
  ASSERT_NE(body, lines.end());
  ASSERT_LT(body + 3, lines.end());
  EXPECT_EQ(*(body + 1), "..x");
  EXPECT_EQ(*(body + 2), "last");
  EXPECT_EQ(*(body + 3), ".");
  EXPECT_EQ(lines.back(), "QUIT");
  EXPECT_TRUE(peer.clientClosed());
}

TEST(SmtpSession, SilentServerFailsByTheReplyLimit) {
  ScriptedPeer peer({});  // accepts, never greets
  CSmtpSession session;
  session.replyTimeout = 300;
  session.replyCheckInterval = 100;
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(session.FailureText(), "no reply within 300 ms");
  // QUIT went unanswered as well, which replaces the reason by "command refused".
  EXPECT_EQ(MailLastError(), kMailErrBadCommand);
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"QUIT"});
  EXPECT_TRUE(peer.clientClosed());
}

TEST(SmtpSession, ReplyTrickleLongerThanTheLimitWithShortGapsIsRead) {
  // Seven pieces 200 ms apart: 1.2 s in all against a limit of 800 ms of silence.
  PeerStep greeting{"", {"220 pe", "er.te", "st ", "greets", " you", " slowly", "\r\n"}};
  greeting.gapMs = 200;
  ScriptedPeer peer({greeting, {"HELO ", {"250 hello\r\n"}}, {"QUIT", {"221 bye\r\n"}}});
  CSmtpSession session;
  // replyTimeout bounds the silence between bytes and starts again with each piece, so gaps of 200
  // ms pass. The bound on the whole reply is replyLimit, left at its default here.
  session.replyTimeout = 800;
  session.replyCheckInterval = 100;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port())) << session.FailureText();
  // The 250 is HELO's, so the pieces of the greeting were joined into one reply and none was left
  // over to be taken for HELO's answer.
  EXPECT_EQ(session.LastReplyCode(), 250);
  EXPECT_TRUE(session.Disconnect());
  peer.Finish();
}

TEST(SmtpSession, ReplyLongerThanTheBufferFailsAtOnce) {
  // 1504 bytes without a CR LF: the first 1000 fill the buffer, which is enough to know that the
  // reply can never be accepted, and 504 are left in front of QUIT's answer.
  ScriptedPeer peer({{"", {"220 " + std::string(1500, 'x')}}, {"QUIT", {"221 bye\r\n"}}});
  CSmtpSession session;
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  // The rest of the overlong line spoils QUIT's reply too, so the last error is that
  // of QUIT; the session still names the first failure.
  EXPECT_EQ(MailLastError(), kMailErrBadCommand);
  EXPECT_EQ(session.LastResponse().size(), 1000u);
  EXPECT_EQ(session.FailureText(), "reply longer than 1000 bytes");
  peer.Finish();
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"QUIT"});
}

TEST(SmtpSession, ServerHangingUpMidReplyFailsWithoutWaiting) {
  // The flags are exact and closeAfter: the peer hangs up although the hyphen after 220 promises
  // another line.
  ScriptedPeer peer({{"", {"220-first line of two\r\n"}, false, true}});
  CSmtpSession session;
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(session.FailureText(), "the server closed the connection: 220-first line of two");
  // An unfinished reply is kept with its CR LF, whereas a complete one is shown without it, as
  // "554 5.7.1 go away" is in the first test.
  EXPECT_EQ(session.LastResponse(), "220-first line of two\r\n");
  EXPECT_FALSE(session.IsOpen());
}

TEST(SmtpSession, QuitAnsweredWrongStillCloses) {
  ScriptedPeer peer({{"", {"220 hi\r\n"}}, {"HELO ", {"250 hello\r\n"}}, {"QUIT", {"500 what?\r\n"}}});
  CSmtpSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_TRUE(session.IsConnected());
  // The result tells whether QUIT was answered properly, not whether the connection is closed; it
  // is closed here all the same.
  EXPECT_FALSE(session.Disconnect());
  EXPECT_EQ(MailLastError(), kMailErrBadCommand);
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.IsOpen());
  EXPECT_FALSE(session.Disconnect());  // nothing more is owed
  peer.Finish();
  EXPECT_TRUE(peer.clientClosed());
}

TEST(SmtpSession, DestructionSaysQuitAfterRefusedMessage) {
  ScriptedPeer peer({{"", {"220 hi\r\n"}},
                     {"HELO ", {"250 hello\r\n"}},
                     {"MAIL FROM:", {"250 ok\r\n"}},
                     {"DATA", {"503 5.5.1 Error: need RCPT command\r\n"}},
                     {"QUIT", {"221 bye\r\n"}}});
  {
    // The session must go out of scope before Finish: its destructor sends QUIT and closes, and
    // the peer reads until the client closes.
    CSmtpSession session;
    ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
    CMailMessage message;
    // No recipient is added, so the session goes from MAIL FROM straight to DATA, as the script
    // expects.
    message.from = CMailAddress("", "mon@example.org");
    EXPECT_FALSE(session.SendMailMessage(message, 0));
    EXPECT_EQ(MailLastError(), kMailErrBadCommand);
    EXPECT_EQ(session.LastResponse(), "503 5.5.1 Error: need RCPT command");
    EXPECT_TRUE(session.IsConnected());
  }
  peer.Finish();
  EXPECT_EQ(peer.lines().back(), "QUIT");
  EXPECT_TRUE(peer.clientClosed());
}

TEST(SmtpSession, AddressThatWouldChangeTheCommandIsRefusedUnsent) {
  ScriptedPeer peer({{"", {"220 hi\r\n"}}, {"HELO ", {"250 hello\r\n"}}, {"QUIT", {"221 bye\r\n"}}});
  CSmtpSession session;
  ASSERT_TRUE(session.Connect("127.0.0.1", peer.port()));
  CMailMessage message;
  message.from = CMailAddress("", "mon@example.org");
  // Sent as it is, this text would close the first command and add a second RCPT TO for another
  // mailbox.
  message.AddRecipient(CMailAddress("", "a@example.org>\r\nRCPT TO:<b@example.org"));
  EXPECT_FALSE(session.SendMailMessage(message, 0));
  EXPECT_EQ(session.FailureText(), "invalid recipient address");
  EXPECT_TRUE(session.Disconnect());
  peer.Finish();
  // HELO and QUIT only: not even MAIL FROM went out, so the addresses are checked before the first
  // command of the message.
  ASSERT_EQ(peer.lines().size(), 2u);
  EXPECT_EQ(peer.lines()[1], "QUIT");
}

TEST(SmtpSession, UnresolvableServerSendsNothing) {
  CSmtpSession session;
  SetMailLastError(0);
  // The top-level name "invalid" is reserved and never resolves, so no server can answer.
  EXPECT_FALSE(session.Connect("mail.hostwarden.invalid", 25));
  EXPECT_EQ(MailLastError(), kMailErrNameUnresolved);
  EXPECT_FALSE(session.IsConnected());
  EXPECT_TRUE(session.LastResponse().empty());
  EXPECT_FALSE(session.Disconnect());

  MailRequest request;
  request.server = "mail.hostwarden.invalid";
  std::string reason;
  EXPECT_EQ(RunMailJob(request, &reason), kMailConnectFailed);
  EXPECT_EQ(reason, "SMTP server mail.hostwarden.invalid: the server name cannot be resolved");
}

TEST(SmtpSession, RefusedConnectionKeepsTheSystemReason) {
  // A port that was just free: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one, and getsockname below reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);

  MailRequest request;
  request.server = "127.0.0.1";
  request.port = ntohs(address.sin_port);
  std::string reason;
  EXPECT_EQ(RunMailJob(request, &reason), kMailConnectFailed);
  // The system's own errno comes through here, and its text ends the reason.
  EXPECT_EQ(MailLastError(), ECONNREFUSED);
  EXPECT_EQ(reason, "SMTP server 127.0.0.1: connect: Connection refused");
  request.useLogin = 1;
  // The same failed connect is reported as a failed logon once useLogin is set, so the result code
  // alone does not tell which step went wrong.
  EXPECT_EQ(RunMailJob(request, &reason), kMailLogonFailed);
}

}  // namespace
}  // namespace hw
