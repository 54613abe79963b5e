// A server that trickles its replies a byte at a time: each byte restarts the silence
// limit, so only the bounds of one reply and of the whole job end it, as a time-out.
// The scripted peer of the mail tests plays the server, with the limits shortened.
#include <gtest/gtest.h>

#include <chrono>

#include "mail/MailError.h"
#include "mail/MailJob.h"
#include "mail/SmtpSession.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using test::PeerStep;
using test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// The reply as single bytes, gapMs apart.
PeerStep Trickled(std::string expect, const std::string& reply, int gapMs) {
  PeerStep step{std::move(expect), {}};
  for (char c : reply) step.chunks.push_back(std::string(1, c));
  step.gapMs = gapMs;
  return step;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(SmtpLimit, AReplyTrickledByteByByteEndsAtTheReplyLimit) {
  // A byte every 50 ms against 250 ms of silence: without a bound on the whole reply,
  // the 30-byte greeting would be waited for 1.5 seconds, and a longer one for hours.
  ScriptedPeer peer({Trickled("", "220 " + std::string(24, 'x') + "\r\n", 50),
                     {"HELO ", {"250 hello\r\n"}},
                     {"QUIT", {"221 bye\r\n"}}});
  CSmtpSession session;
  session.replyTimeout = 250;
  session.replyCheckInterval = 50;
  session.replyLimit = 600;
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  EXPECT_EQ(session.FailureText().rfind("no complete reply within 600 ms: 220 xxx", 0), 0u) << session.FailureText();
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
}

TEST(SmtpLimit, AJobOfSlowRepliesEndsAtTheJobLimit) {
  // Every reply comes whole within the reply limit, yet the job would take 4 seconds.
  ScriptedPeer peer({Trickled("", "220 slow\r\n", 60), Trickled("HELO ", "250 slow\r\n", 60),
                     Trickled("MAIL FROM:", "250 slow\r\n", 60), Trickled("RCPT TO:", "250 slow\r\n", 60),
                     Trickled("DATA", "354 slow\r\n", 60), Trickled(".", "250 slow\r\n", 60),
                     Trickled("QUIT", "221 slow\r\n", 60)});
  MailRequest request;
  request.server = "127.0.0.1";
  request.port = peer.port();
  request.senderAddress = "hostwarden@example.org";
  request.recipientCount = 1;
  request.recipients[0] = "ops@example.org";
  request.subject = "the host of 10.0.0.1 is down";
  MailJobLimits limits;
  limits.replyTimeout = 400;
  limits.replyLimit = 1000;
  limits.jobLimit = 1500;
  std::string reason;
  const auto start = Clock::now();
  const int result = RunMailJob(request, limits, &reason);
  EXPECT_TRUE(result == kMailSendFailed || result == kMailConnectFailed) << result;
  EXPECT_LT(SecondsSince(start), 3.5);
  EXPECT_EQ(reason, "SMTP server 127.0.0.1: the mail session timed out: longer than 1500 ms in all");
  peer.Finish();
}

TEST(SmtpLimit, QuitAfterAFailureWaitsOnlyAFewSeconds) {
  // The server refuses HELO, then trickles its answer to QUIT over 8 seconds: the
  // session is over already, and the worker must not wait a reply limit for it.
  ScriptedPeer peer({{"", {"220 ready\r\n"}},
                     {"HELO ", {"554 5.7.1 go away\r\n"}},
                     Trickled("QUIT", "221 " + std::string(30, 'x') + "\r\n", 250)});
  CSmtpSession session;
  session.replyTimeout = 20000;
  session.replyLimit = 20000;
  const auto start = Clock::now();
  EXPECT_FALSE(session.Connect("127.0.0.1", peer.port()));
  const double seconds = SecondsSince(start);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(session.FailureText(), "554 5.7.1 go away");
  EXPECT_FALSE(session.IsOpen());
  peer.Finish();
  EXPECT_EQ(peer.lines().back(), "QUIT");
}

}  // namespace
}  // namespace hw
