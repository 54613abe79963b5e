#include "mail/SmtpReply.h"

namespace hw {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "250-SIZE" continues the reply; "250 OK", "250" or a line of other text ends it.
bool IsContinuationLine(std::string_view line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

}  // namespace

int SmtpReplyCode(std::string_view line) {
  int code = 0;
  for (size_t i = 0; i < 3 && i < line.size() && IsDigit(line[i]); ++i) code = code * 10 + (line[i] - '0');
  return code;
}

SmtpReplyScan ScanSmtpReply(std::string_view received) {
  SmtpReplyScan scan;
  size_t lineStart = 0;
  for (;;) {
    const size_t end = received.find("\r\n", lineStart);
    if (end == std::string_view::npos) {
      // An unfinished line that already fills the buffer can never be completed.
      if (received.size() - lineStart >= kSmtpReplyLineLimit || received.size() > kSmtpReplyLimit) {
        scan.status = SmtpReplyStatus::kTooLong;
      }
      return scan;
    }
    const size_t next = end + 2;
    if (next - lineStart > kSmtpReplyLineLimit || next > kSmtpReplyLimit) {
      scan.status = SmtpReplyStatus::kTooLong;
      return scan;
    }
    const std::string_view line = received.substr(lineStart, end - lineStart);
    if (!IsContinuationLine(line)) {
      scan.status = SmtpReplyStatus::kComplete;
      scan.length = next;
      scan.code = SmtpReplyCode(received);
      return scan;
    }
    lineStart = next;
  }
}

}  // namespace hw
