#pragma once
// Everything one alert mail needs, copied, so that later changes of the settings do
// not touch a queued mail. A queue slot of the mail worker holds one.
#include <array>
#include <cstdint>
#include <string>

#include "platform/MessageTarget.h"

namespace hw {

inline constexpr uint32_t kMaxMailRecipients = 256;

// How a mail's session is protected: the settings' smtpSecurity (a SmtpSecurity
// value) and smtpCaFile (extra trusted certificates, empty for the system's alone).
struct MailSecurity {
  uint8_t smtpSecurity = 0;
  std::string smtpCaFile;
};

struct MailRequest {
  MessageTarget* doneWindow = nullptr;  // told by WM_ACTION_DONE when the mail is done
  std::string server;                   // SMTP server, host name or dotted address
  uint16_t port = 25;
  std::string senderName;  // display name, may be empty
  std::string senderAddress;
  uint8_t useLogin = 0;  // EHLO and AUTH LOGIN; 0: plain HELO
  MailSecurity security;
  std::string userName;
  std::string password;
  uint32_t recipientCount = 0;  // valid entries of recipients, 0..256
  std::array<std::string, kMaxMailRecipients> recipients{};
  std::string subject;        // already macro-substituted
  std::string body;           // already macro-substituted
  uint32_t highPriority = 0;  // non-zero: the high-priority header lines
};

}  // namespace hw
