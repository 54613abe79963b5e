// Fuzz entry point for the configuration image's extension: no input may crash the
// reader; a refused one changes nothing, and what it reads is written and read back
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ConfigExtension.h"
#include "config/ImageFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hw;
  Settings s;
  s.smtpSecurity = kSmtpSecurityTls;
  s.smtpCaFile = "before";
  const ExtensionRead r = ReadConfigExtension(data, size, s);
  if (r != ExtensionRead::kRead) {
    if (s.smtpSecurity != kSmtpSecurityTls || s.smtpCaFile != "before") std::abort();
    return 0;
  }
  if (s.smtpSecurity > kSmtpSecurityTls) std::abort();
  std::vector<uint8_t> buffer(size + 64);
  ImageWriter w(buffer.data(), buffer.size());
  WriteConfigExtension(w, s);
  if (w.overflowed()) std::abort();
  Settings again;
  const ExtensionRead back = ReadConfigExtension(buffer.data(), w.size(), again);
  // Defaults write nothing, which reads as no extension at all.
  if (w.size() == 0 ? back != ExtensionRead::kAbsent : back != ExtensionRead::kRead) std::abort();
  if (again.smtpSecurity != s.smtpSecurity || again.smtpCaFile != s.smtpCaFile) std::abort();
  return 0;
}
