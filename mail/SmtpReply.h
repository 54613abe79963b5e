#pragma once
// Finding one whole SMTP reply at the front of the bytes received so far. A pure
// function over bytes, so that the session and the fuzzer read replies the same way.
//
// A reply is one or more lines ending in CR LF. A line whose three digits are
// followed by "-" announces more lines; any other line ends the reply. Bytes after
// the reply belong to the next one and are left for it.
#include <cstddef>
#include <string_view>

namespace hw {

// Longest reply line accepted, its CR LF included: the session's reply buffer.
inline constexpr size_t kSmtpReplyLineLimit = 1000;
// Longest whole reply accepted (a long multi-line EHLO reply fits many times over).
inline constexpr size_t kSmtpReplyLimit = 64 * 1024;

enum class SmtpReplyStatus {
  kIncomplete,  // more bytes are needed
  kComplete,    // length and code describe the reply at the front
  kTooLong,     // a line or the reply exceeds its limit: it will never be read whole
};

struct SmtpReplyScan {
  SmtpReplyStatus status = SmtpReplyStatus::kIncomplete;
  size_t length = 0;  // kComplete: bytes of the reply, the final CR LF included
  int code = 0;       // kComplete: the leading digits (at most 3) of the first line, 0 if none
};

SmtpReplyScan ScanSmtpReply(std::string_view received);

// The leading decimal digits (at most three) of a reply line as a number; 0 when
// the line does not begin with a digit.
int SmtpReplyCode(std::string_view line);

}  // namespace hw
