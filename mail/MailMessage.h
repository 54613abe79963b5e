#pragma once
// A plain-text alert mail: sender, recipients, subject and body, and the header block
// built from them.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "mail/MailAddress.h"

namespace hw {

class CMailMessage {
 public:
  virtual ~CMailMessage() = default;

  void AddRecipient(const CMailAddress& recipient) { recipients.push_back(recipient); }

  // Stores text as the body, ready for DATA: every line ending becomes CR LF, then
  // the lines that begin with a period get one more (StuffDots).
  void SetBody(std::string_view text);

  // The header block, ending with its empty line. A non-zero highPriority adds the
  // X-Priority and X-MSMail-Priority lines. Pure ASCII messages keep the classic
  // layout plus Message-ID; a message with other text also declares UTF-8 (MIME) and
  // carries the subject and display names as RFC 2047 words. Long From, To and
  // Subject fields are folded, and display names with specials quoted.
  virtual std::string GetHeader(uint32_t highPriority) const;

  // SMTP transparency: a period at the start of the text or after any LF is doubled,
  // so that no body line can be taken for the end of the data.
  static std::string StuffDots(std::string_view text);

  CMailAddress from;
  std::string subject;
  std::string mailer = "CSmtpSession v1.21";  // X-Mailer text
  std::string body;                           // already prepared by SetBody
  std::vector<CMailAddress> recipients;       // in the order added

  // The moment the Date header names; 0: the time GetHeader runs.
  time_t date = 0;
  // The Message-ID without its angle brackets; empty: a new unique one per header.
  std::string messageId;

 private:
  bool NeedsUtf8() const;
  std::string NewMessageId() const;
};

}  // namespace hw
