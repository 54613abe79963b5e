// Reads SMTP replies from arbitrary bytes the way the session does: one reply after
// another from the front, until the bytes run out or a reply can never complete.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    const hw::SmtpReplyScan scan = hw::ScanSmtpReply(bytes);
    if (scan.status != hw::SmtpReplyStatus::kComplete) break;
    // A whole reply ends in CR LF, fits the limit, and has a code of three digits at most.
    if (scan.length < 2 || scan.length > bytes.size() || scan.length > hw::kSmtpReplyLimit) std::abort();
    if (bytes.substr(scan.length - 2, 2) != "\r\n") std::abort();
    if (scan.code < 0 || scan.code > 999) std::abort();
    bytes.remove_prefix(scan.length);
  }
  return 0;
}
