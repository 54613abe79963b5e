#include "config/ConfigExtension.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/HostEntry.h"
#include "core/SettingRules.h"

namespace hw {
namespace {

constexpr const char* kSecurityName = "smtpSecurity";
constexpr const char* kCaFileName = "smtpCaFile";
// The history's settings are named only when they differ from their defaults, so a
// configuration that changed only the mail security keeps its bytes.
constexpr const char* kHistoryMinuteHoursName = "historyMinuteHours";
constexpr const char* kHistoryDaysName = "historyDays";
constexpr const char* kHostAddressingName = "hostAddressing";
constexpr const char* kByIpv6Address = "address";

bool HistoryDefaults(const Settings& s) {
  const Settings defaults;
  return s.historyMinuteHours == defaults.historyMinuteHours && s.historyDays == defaults.historyDays;
}

void AddHistoryValues(const Settings& s, std::vector<std::pair<std::string, std::string>>& values) {
  if (HistoryDefaults(s)) return;
  values.emplace_back(kHistoryMinuteHoursName, std::to_string(s.historyMinuteHours));
  values.emplace_back(kHistoryDaysName, std::to_string(s.historyDays));
}

// A history setting's decimal text within its range; false for anything else.
bool HistoryValue(const std::string& text, int64_t min, int64_t max, uint16_t* value) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int64_t v = std::stoll(text);
  if (v < min || v > max) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

std::vector<std::pair<std::string, std::string>> NamedValues(const Settings& s) {
  const char* security = SmtpSecurityName(s.smtpSecurity);
  std::vector<std::pair<std::string, std::string>> values = {
      // A value without a name cannot come from the rules' entry paths; it is kept as
      // "none" rather than as a number no reader would take.
      {kSecurityName, security != nullptr ? security : SmtpSecurityName(kSmtpSecurityNone)},
      {kCaFileName, s.smtpCaFile},
  };
  AddHistoryValues(s, values);
  return values;
}

}  // namespace

std::string HostAddressingText(const std::vector<HostAddressing>& hosts) {
  std::string text;
  for (const HostAddressing& h : hosts) {
    if (!text.empty()) text += ';';
    text += std::to_string(h.index) + "=" + (h.ipv6Address ? kByIpv6Address : AddressPreferenceText(h.preference));
  }
  return text;
}

bool ParseHostAddressing(const std::string& text, std::vector<HostAddressing>* hosts) {
  std::vector<HostAddressing> read;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    const size_t eq = entry.find('=');
    if (eq == 0 || eq == std::string::npos || eq > 5 ||
        !std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    HostAddressing h;
    h.index = static_cast<uint32_t>(std::stoul(entry.substr(0, eq)));
    const std::string what = entry.substr(eq + 1);
    if (what == kByIpv6Address) {
      h.ipv6Address = true;
    } else if (!ParseAddressPreference(what, h.preference)) {
      return false;
    }
    for (const HostAddressing& other : read)
      if (other.index == h.index) return false;
    read.push_back(h);
    at = end + 1;
  }
  if (hosts != nullptr) *hosts = std::move(read);
  return true;
}

void ResetExtensionSettings(Settings& s) {
  const Settings defaults;
  s.smtpSecurity = defaults.smtpSecurity;
  s.smtpCaFile = defaults.smtpCaFile;
  s.historyMinuteHours = defaults.historyMinuteHours;
  s.historyDays = defaults.historyDays;
}

void WriteConfigExtension(ImageWriter& w, const Settings& s, const std::vector<HostAddressing>* hosts) {
  const Settings defaults;
  const bool hostEntries = hosts != nullptr && !hosts->empty();
  const bool settings =
      !(s.smtpSecurity == defaults.smtpSecurity && s.smtpCaFile == defaults.smtpCaFile && HistoryDefaults(s));
  if (!settings && !hostEntries) return;
  // An extension written only for the hosts names no setting: its reader keeps its own
  // (the mail protection above all), as it does for an image without an extension.
  auto values = settings ? NamedValues(s) : std::vector<std::pair<std::string, std::string>>{};
  if (hostEntries) values.emplace_back(kHostAddressingName, HostAddressingText(*hosts));
  size_t length = 0;
  for (const auto& [name, value] : values) length += StringFieldSize(name.size()) + StringFieldSize(value.size());
  w.String(kConfigExtensionTag);
  w.U32(static_cast<uint32_t>(length));
  for (const auto& [name, value] : values) {
    w.String(name);
    w.String(value);
  }
}

ExtensionRead ReadConfigExtension(const uint8_t* data, size_t size, Settings& s, std::vector<HostAddressing>* hosts,
                                  bool* namesSettings) {
  // The tag's string field: its length byte, then its text.
  const size_t tagLength = std::strlen(kConfigExtensionTag);
  uint8_t tagField[16];
  tagField[0] = static_cast<uint8_t>(tagLength);
  std::memcpy(tagField + 1, kConfigExtensionTag, tagLength);
  const size_t compared = std::min(size, tagLength + 1);
  if (size == 0 || std::memcmp(data, tagField, compared) != 0) return ExtensionRead::kAbsent;
  if (size < tagLength + 1) return ExtensionRead::kDamaged;

  ImageReader r(data + tagLength + 1, size - tagLength - 1);
  const uint32_t length = r.U32();
  if (!r.ok() || length > size - tagLength - 1 - r.offset()) return ExtensionRead::kDamaged;
  ImageReader values(data + tagLength + 1 + r.offset(), length);

  Settings read;  // the defaults, for the settings the extension does not name
  bool seenSecurity = false, seenCaFile = false, seenMinuteHours = false, seenDays = false, seenHosts = false;
  std::vector<HostAddressing> hostEntries;
  while (values.offset() < length) {
    std::string name, value;
    if (!values.String(&name) || !values.String(&value)) return ExtensionRead::kDamaged;
    if (name == kSecurityName) {
      // An unknown mode is refused, never taken as the plain session.
      if (seenSecurity || !SmtpSecurityValue(value, &read.smtpSecurity)) return ExtensionRead::kDamaged;
      seenSecurity = true;
    } else if (name == kCaFileName) {
      if (seenCaFile) return ExtensionRead::kDamaged;
      read.smtpCaFile = std::move(value);
      seenCaFile = true;
    } else if (name == kHistoryMinuteHoursName) {
      if (seenMinuteHours ||
          !HistoryValue(value, kHistoryMinuteHoursRange.min, kHistoryMinuteHoursRange.max, &read.historyMinuteHours))
        return ExtensionRead::kDamaged;
      seenMinuteHours = true;
    } else if (name == kHistoryDaysName) {
      if (seenDays || !HistoryValue(value, kHistoryDaysRange.min, kHistoryDaysRange.max, &read.historyDays))
        return ExtensionRead::kDamaged;
      seenDays = true;
    } else if (name == kHostAddressingName) {
      if (seenHosts || !ParseHostAddressing(value, &hostEntries)) return ExtensionRead::kDamaged;
      seenHosts = true;
    }
    // Any other name belongs to a later version: skipped.
  }
  if (hosts != nullptr) *hosts = std::move(hostEntries);
  // An extension that names only hosts leaves the settings as they are.
  const bool named = seenSecurity || seenCaFile || seenMinuteHours || seenDays;
  if (namesSettings != nullptr) *namesSettings = named;
  if (!named && seenHosts) return ExtensionRead::kRead;
  s.smtpSecurity = read.smtpSecurity;
  s.smtpCaFile = std::move(read.smtpCaFile);
  s.historyMinuteHours = read.historyMinuteHours;
  s.historyDays = read.historyDays;
  return ExtensionRead::kRead;
}

}  // namespace hw
