#pragma once
// How an alert mail's SMTP session is protected. One list for everything that speaks of
// it: the settings record keeps the value, the mail session acts on it, the command line
// and the configuration files write its name, and the Setup page lists its captions, in
// this order. (It sits here because both the settings and the mail session use it, and
// this is the layer they share.)
#include <cstdint>

namespace hw {

enum class SmtpSecurity : uint8_t {
  kNone = 0,      // plain SMTP throughout, AUTH LOGIN in the clear
  kStartTls = 1,  // EHLO, STARTTLS, the TLS handshake, EHLO again, then the session
  kTls = 2,       // TLS from the first byte, right after the connect (port 465)
};

inline constexpr uint8_t kSmtpSecurityNone = static_cast<uint8_t>(SmtpSecurity::kNone);
inline constexpr uint8_t kSmtpSecurityStartTls = static_cast<uint8_t>(SmtpSecurity::kStartTls);
inline constexpr uint8_t kSmtpSecurityTls = static_cast<uint8_t>(SmtpSecurity::kTls);

struct SmtpSecurityWords {
  const char* name;     // on the command line and in the configuration files
  const char* caption;  // in the Setup page's list
};
// Indexed by the value.
inline constexpr SmtpSecurityWords kSmtpSecurityWords[] = {
    {"none", "None"},
    {"starttls", "STARTTLS"},
    {"tls", "TLS"},
};

}  // namespace hw
