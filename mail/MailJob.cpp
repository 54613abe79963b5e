#include "mail/MailJob.h"

#include <algorithm>

#include "mail/MailError.h"
#include "mail/MailMessage.h"
#include "mail/SmtpSession.h"

namespace hw {
namespace {

std::string Reason(const MailRequest& request, const CSmtpSession& session) {
  const std::string& text = session.FailureText();
  return "SMTP server " + request.server + ": " + (text.empty() ? std::string("failed") : text);
}

}  // namespace

int RunMailJob(const MailRequest& request, std::string* reason) { return RunMailJob(request, {}, reason); }

int RunMailJob(const MailRequest& request, const MailJobLimits& limits, std::string* reason, bool* serverFailed) {
  if (reason != nullptr) reason->clear();
  if (serverFailed != nullptr) *serverFailed = false;
  CSmtpSession session;
  session.replyTimeout = limits.replyTimeout;
  session.replyLimit = limits.replyLimit;
  session.sessionLimit = limits.jobLimit;
  session.caFile = request.security.smtpCaFile;
  const uint8_t security = request.security.smtpSecurity;
  if (security > static_cast<uint8_t>(SmtpSecurity::kTls)) {
    // Never the plain session in place of one the user asked to be protected.
    if (reason != nullptr)
      *reason = "SMTP server " + request.server + ": unknown security mode " + std::to_string(security);
    return request.useLogin != 0 ? kMailLogonFailed : kMailConnectFailed;
  }
  session.security = static_cast<SmtpSecurity>(security);
  const bool open = request.useLogin != 0
                        ? session.ConnectWithLogin(request.server, request.port, request.userName, request.password)
                        : session.Connect(request.server, request.port);
  if (!open) {
    if (reason != nullptr) *reason = Reason(request, session);
    if (serverFailed != nullptr) *serverFailed = true;
    return request.useLogin != 0 ? kMailLogonFailed : kMailConnectFailed;
  }

  CMailMessage message;
  message.from = CMailAddress(request.senderName, request.senderAddress);
  // Each recipient shows as its address followed by the same address in brackets.
  const uint32_t count = std::min(request.recipientCount, kMaxMailRecipients);
  for (uint32_t i = 0; i < count; ++i) message.AddRecipient(CMailAddress(request.recipients[i], request.recipients[i]));
  message.subject = request.subject;
  message.SetBody(request.body);

  if (!session.SendMailMessage(message, request.highPriority)) {
    if (reason != nullptr) *reason = Reason(request, session);
    // A refused command or address is this mail's; silence or a dropped line is the server's.
    const int error = MailLastError();
    if (serverFailed != nullptr)
      *serverFailed = error != kMailErrBadCommand && error != kMailErrWrongReply && error != kMailErrNameUnresolved &&
                      error != kMailErrReplyTooLong;
    return kMailSendFailed;  // the session's destruction says QUIT
  }
  session.Disconnect();
  return kMailSent;
}

}  // namespace hw
