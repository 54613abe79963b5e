#pragma once
// One alert mail, start to end: connect (logging on if asked), send, QUIT.
#include <cstdint>
#include <string>

#include "mail/MailRequest.h"
#include "mail/SmtpSession.h"

namespace hw {

// Result codes of RunMailJob; WM_ACTION_DONE carries their negation as lParam (1, 2, 3).
enum MailJobResult : int {
  kMailSent = 0,
  kMailLogonFailed = -1,    // useLogin set and ConnectWithLogin failed
  kMailConnectFailed = -2,  // Connect (HELO) failed
  kMailSendFailed = -3,     // SendMailMessage failed
};

// The time bounds of a job's session: the silence tolerated within a reply, one whole
// reply, and the whole job from its connect to QUIT. A job past a bound fails as a
// time-out, so that one trickling server cannot hold back every later alert mail.
struct MailJobLimits {
  uint32_t replyTimeout = CSmtpSession::kDefaultReplyTimeoutMs;
  uint32_t replyLimit = CSmtpSession::kDefaultReplyLimitMs;
  uint32_t jobLimit = CSmtpSession::kDefaultSessionLimitMs;
};

// Runs on the mail worker's thread. When reason is given it receives the server's
// text (or the system's) for a failure, so that the user can learn why. serverFailed,
// when given, is set on a failure that lies with the server or the way to it (no
// connection, no log-on, no answer in time) rather than with this mail's addresses or
// content: the next mail to that server would fail the same way.
int RunMailJob(const MailRequest& request, std::string* reason = nullptr);
int RunMailJob(const MailRequest& request, const MailJobLimits& limits, std::string* reason = nullptr,
               bool* serverFailed = nullptr);

}  // namespace hw
