#pragma once
// One alert mail, start to end: connect (logging on if asked), send, QUIT.
#include <string>

#include "mail/MailRequest.h"

namespace hw {

// Result codes of RunMailJob; WM_ACTION_DONE carries their negation as lParam (1, 2, 3).
enum MailJobResult : int {
  kMailSent = 0,
  kMailLogonFailed = -1,    // useLogin set and ConnectWithLogin failed
  kMailConnectFailed = -2,  // Connect (HELO) failed
  kMailSendFailed = -3,     // SendMailMessage failed
};

// Runs on the mail worker's thread. When reason is given it receives the server's
// text (or the system's) for a failure, so that the user can learn why.
int RunMailJob(const MailRequest& request, std::string* reason = nullptr);

}  // namespace hw
