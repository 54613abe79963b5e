#include "mail/MailMessage.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>

#include "mail/LocalHostName.h"
#include "mail/MailText.h"

namespace hw {
namespace {

// One mailbox of a From or To field: after a blank when it opens the field, right
// after the comma otherwise; an encoded name is always set off by a blank (RFC 2047
// section 5). A plain mailbox is one piece, so that a fold never parts name and address.
void AppendMailbox(HeaderField& field, const CMailAddress& mailbox, bool opensField, bool commaAfter) {
  const std::string name = OneHeaderLine(mailbox.name);
  const std::string address = OneHeaderLine(mailbox.address);
  const std::string before = opensField ? " " : "";
  const std::string after = commaAfter ? "," : "";
  if (name.empty()) {
    field.Append(before + address + after);
  } else if (NeedsEncodedWords(name)) {
    field.AppendEncoded(name);
    field.Append(" <" + address + ">" + after);
  } else {
    field.Append(before + CMailAddress(DisplayName(name), address).GetRegularFormat() + after);
  }
}

// The part after the last '@' when it looks like a domain; Message-IDs name it so
// that they are unique across the hosts that send as this sender.
std::string DomainOf(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at + 1 >= address.size()) return {};
  std::string domain = address.substr(at + 1);
  for (char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return {};
  }
  return domain;
}

}  // namespace

void CMailMessage::SetBody(std::string_view text) { body = StuffDots(ToCrLf(ToUtf8(text))); }

std::string CMailMessage::StuffDots(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out.push_back('.');
    out.push_back(c);
    lineStart = c == '\n';
  }
  return out;
}

bool CMailMessage::NeedsUtf8() const {
  if (!IsAsciiText(subject) || !IsAsciiText(body) || !IsAsciiText(from.name)) return true;
  for (const CMailAddress& recipient : recipients) {
    if (!IsAsciiText(recipient.name)) return true;
  }
  return false;
}

std::string CMailMessage::NewMessageId() const {
  static std::atomic<uint32_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string domain = DomainOf(from.address);
  if (domain.empty()) domain = LocalHostName();
  char id[160];
  std::snprintf(id, sizeof id, "%" PRIx64 ".%x.%" PRIx64 ".%u@%s", static_cast<uint64_t>(micros.count()),
                static_cast<unsigned>(getpid()), static_cast<uint64_t>(random()), counter.fetch_add(1), domain.c_str());
  return id;
}

std::string CMailMessage::GetHeader(uint32_t highPriority) const {
  HeaderField fromField("From");
  AppendMailbox(fromField, from, true, false);
  // The To list folds after its commas: one line for hundreds of recipients is more
  // than any server takes.
  HeaderField toField("To");
  for (size_t i = 0; i < recipients.size(); ++i)
    AppendMailbox(toField, recipients[i], i == 0, i + 1 < recipients.size());
  if (recipients.empty()) toField.Append(" ");
  HeaderField subjectField("Subject");
  subjectField.AppendText(OneHeaderLine(subject));
  std::string header = fromField.Text() + toField.Text() + subjectField.Text();
  header += "Date: " + FormatMailDate(date != 0 ? date : std::time(nullptr)) + "\r\n";
  if (highPriority != 0) header += "X-Priority: 1\r\nX-MSMail-Priority: High\r\n";
  header += "X-Mailer: " + OneHeaderLine(mailer) + "\r\n";
  header += "Message-ID: <" + (messageId.empty() ? NewMessageId() : OneHeaderLine(messageId)) + ">\r\n";
  if (NeedsUtf8()) {
    header += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";
  }
  header += "\r\n";
  return header;
}

}  // namespace hw
