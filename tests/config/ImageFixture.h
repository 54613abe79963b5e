#pragma once
// Configuration images for the tests, put together byte by byte from the format table
// (never by the program's own writer), so a fault in the writer cannot hide the same
// fault in the reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::test {

class Fixture {
 public:
  std::vector<uint8_t> bytes;

  Fixture& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Fixture& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Fixture& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Fixture& raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  // Length prefix: one byte below 255; FF + u16 to 65533; FF FFFF + u32 beyond.
  Fixture& prefix(size_t n) {
    if (n < 255) return u8(static_cast<uint8_t>(n));
    if (n <= 65533) return u8(0xFF).u16(static_cast<uint16_t>(n));
    return u8(0xFF).u16(0xFFFF).u32(static_cast<uint32_t>(n));
  }
  Fixture& str(std::string_view s) {
    prefix(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // The wide form: FF, u16 FFFE, a prefix counting UTF-16 units, the units (LE).
  Fixture& wide(std::u16string_view s) {
    u8(0xFF).u16(0xFFFE).prefix(s.size());
    for (char16_t c : s) u16(static_cast<uint16_t>(c));
    return *this;
  }
};

// The notification settings with values that differ from every default; `legacy` is
// the recipients' legacy list that the older versions keep after the password.
inline void NotifySettings(Fixture& f, const std::vector<std::string>& legacy, const std::string& password = "pw") {
  f.u8(1).u8(0).u8(1).u8(0);  // popupMessageBox, sendMail, runProgram, playSound
  f.str("/usr/bin/prog");     // programPath
  f.u8(0).u32(7);             // soundUntilStopped, soundDuration
  f.u8(0).u32(9);             // continuousLostOn, continuousLostCount
  f.u8(0).u32(33);            // lostRateOn, lostRatePercent
  f.str("/var/log/hw.log");   // logFileName
  f.u8(1).u8(0).u8(0);        // logSummary, logStateChanged, logNotify
  f.str("P=<HOST>");          // programParameters
  f.str("mail.example");      // smtpServer
  f.u16(2525);                // smtpPort
  f.str("from@example");      // senderAddress
  f.u8(1).str("user");        // useLogin, userName
  f.str(password);            // password
  f.u8(static_cast<uint8_t>(legacy.size()));
  for (const std::string& a : legacy) f.str(a);
  f.u8(0);  // reservedFlag
  f.str("T").str("DS").str("DB").str("US").str("UB");
}

// The settings that version 21 added.
inline void V21Settings(Fixture& f) {
  f.u8(1).u32(15).u32(0x7).u16(0).u16(1);  // repeatDownMail .. logOptions
  for (uint32_t i = 1; i <= 6; ++i) f.u32(i);
  f.str("Sender");
  for (int i = 0; i < 7; ++i) f.str("r" + std::to_string(i));
}

// The recipient table of version 26: addresses with their group ids.
inline void RecipientTable(Fixture& f, const std::vector<std::pair<std::string, int32_t>>& rows) {
  f.u32(static_cast<uint32_t>(rows.size()));
  for (const auto& r : rows) f.str(r.first);
  for (const auto& r : rows) f.u32(static_cast<uint32_t>(r.second));
}

inline void HostShort(Fixture& f, std::initializer_list<uint8_t> ip, uint16_t interval, uint16_t timeout,
                      const std::string& name) {
  f.raw(ip).u16(interval).u16(timeout);
  f.u8(1).u8(1).u8(0).u8(0);  // byHostName, resolveToName, notifyDown, notifyUp
  f.str(name).str(name + ".host").str(name + " desc");
}

inline void HostFull(Fixture& f, std::initializer_list<uint8_t> ip, const std::string& name, uint16_t group) {
  f.raw(ip).u32(3000).u32(4000).u32(64);
  f.u8(0).u8(1).u8(1).u8(0);
  f.str(name).str(name + ".host").str(name + " desc");
  f.u16(group).u16(0).u32(1);  // mailGroupId, highPriority, options
  for (uint32_t i = 0; i < 6; ++i) f.u32(100 + i);
  for (int i = 0; i < 8; ++i) f.str("t" + std::to_string(i));
}

}  // namespace hw::test
