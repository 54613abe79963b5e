/*
 * Packs the settings and host fields that the fixed image layout cannot hold into a tagged,
 * length-prefixed block of name and value strings, and unpacks them again. On writing, the default
 * tests decide whether a block is needed at all, the Add functions collect the pairs in one list,
 * and that list gives both the length and the bytes. On reading, each name is matched against the
 * same constants and its value is parsed into local records, which reach the caller only once the
 * whole block has parsed. A setting carried here therefore has to appear in the default test, the
 * writer, the reader and the reset alike.
 */
#include "config/ConfigExtension.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/HostAlerting.h"
#include "core/HostEntry.h"
#include "core/HostShare.h"
#include "core/SettingRules.h"

namespace hw {
namespace {

// These names are stored in the image and compared on reading. Renaming one makes the reader skip
// that value in existing images as an unknown name, so the setting silently falls back to its
// default.
constexpr const char* kSecurityName = "smtpSecurity";
constexpr const char* kCaFileName = "smtpCaFile";
// The history's settings are named only when they differ from their defaults, so a
// configuration that changed only the mail security keeps its bytes.
constexpr const char* kHistoryMinuteHoursName = "historyMinuteHours";
constexpr const char* kHistoryDaysName = "historyDays";
// The settings for several machines, each named only when it is not its default.
constexpr const char* kMetricsListenName = "metricsListen";
constexpr const char* kHostShareName = "hostShare";
constexpr const char* kAlertmanagerUrlName = "alertmanagerUrl";
// Who may use the metrics listener; the password only in its stored form.
constexpr const char* kWebPasswordName = "webPassword";
constexpr const char* kWebCertFileName = "webCertFile";
constexpr const char* kWebKeyFileName = "webKeyFile";

// For these three an empty string means not set, so they are tested for emptiness, just as
// AddMachinesValues does before naming them.
bool WebDefaults(const Settings& s) { return s.webPassword.empty() && s.webCertFile.empty() && s.webKeyFile.empty(); }
// Has to cover the same settings as AddMachinesValues. One that is missing here would not cause an
// extension to be written when it is the only setting changed.
bool MachinesDefaults(const Settings& s) {
  const Settings d;
  return s.metricsListen == d.metricsListen && s.hostShareIndex == d.hostShareIndex &&
         s.hostShareCount == d.hostShareCount && s.alertmanagerUrl == d.alertmanagerUrl && WebDefaults(s);
}

// The listener's access setting of that name, or null.
std::string Settings::*WebField(const std::string& name) {
  // A pointer to member rather than a value lets the reader store into its local record, and lets
  // the same lookup answer whether a name is an access setting at all.
  if (name == kWebPasswordName) return &Settings::webPassword;
  if (name == kWebCertFileName) return &Settings::webCertFile;
  if (name == kWebKeyFileName) return &Settings::webKeyFile;
  return nullptr;
}

void AddMachinesValues(const Settings& s, std::vector<std::pair<std::string, std::string>>& values) {
  const Settings d;
  if (s.metricsListen != d.metricsListen) values.emplace_back(kMetricsListenName, s.metricsListen);
  // One value carries both numbers, so a change to either of them writes the pair.
  if (s.hostShareIndex != d.hostShareIndex || s.hostShareCount != d.hostShareCount)
    values.emplace_back(kHostShareName, HostShareText(s.hostShareIndex, s.hostShareCount));
  if (s.alertmanagerUrl != d.alertmanagerUrl) values.emplace_back(kAlertmanagerUrlName, s.alertmanagerUrl);
  if (!s.webPassword.empty()) values.emplace_back(kWebPasswordName, s.webPassword);
  if (!s.webCertFile.empty()) values.emplace_back(kWebCertFileName, s.webCertFile);
  if (!s.webKeyFile.empty()) values.emplace_back(kWebKeyFileName, s.webKeyFile);
}

// The reader compares an entry with "address" before it tries the preference texts, so no
// preference may ever have that text.
constexpr const char* kHostAddressingName = "hostAddressing";
constexpr const char* kByIpv6Address = "address";

bool HistoryDefaults(const Settings& s) {
  const Settings defaults;
  return s.historyMinuteHours == defaults.historyMinuteHours && s.historyDays == defaults.historyDays;
}

void AddHistoryValues(const Settings& s, std::vector<std::pair<std::string, std::string>>& values) {
  // The two history settings travel as a pair: changing only historyDays writes historyMinuteHours
  // as well, with its default.
  if (HistoryDefaults(s)) return;
  values.emplace_back(kHistoryMinuteHoursName, std::to_string(s.historyMinuteHours));
  values.emplace_back(kHistoryDaysName, std::to_string(s.historyDays));
}

// A history setting's decimal text within its range; false for anything else.
bool HistoryValue(const std::string& text, int64_t min, int64_t max, uint16_t* value) {
  // At most five digits keeps the number at 99999 or below, so stoll cannot throw. The range test
  // must come before the cast, and max must fit in 16 bits, or the cast would cut the number.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int64_t v = std::stoll(text);
  if (v < min || v > max) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

// The numbers of the settings table that travel here by name (the alert storms',
// the quieter alerts' and the probe senders'), each named only when it differs from
// its default. A switch
// is written 0 or 1.
constexpr const char* kNumberNames[] = {"mailDigest",           "digestWaitSeconds", "digestIntervalSeconds",
                                        "desktopNotifications", "rttLimitMs",        "flapDetection",
                                        "flapHighPercent",      "flapLowPercent",    "probeThreads"};

// Each name in kNumberNames must exist in the settings table, because the field found is used
// without a null test here and in the other loops over the list. A name added to that list is then
// tested, written, read and reset with no further code.
bool NumbersDefaults(const Settings& s) {
  const Settings defaults;
  for (const char* name : kNumberNames) {
    const SettingField* f = FindSettingField(name);
    if (f->get(s) != f->get(defaults)) return false;
  }
  return true;
}

void AddNumberValues(const Settings& s, std::vector<std::pair<std::string, std::string>>& values) {
  const Settings defaults;
  for (const char* name : kNumberNames) {
    const SettingField* f = FindSettingField(name);
    const int64_t v = f->get(s);
    if (v == f->get(defaults)) continue;
    // A switch holding any nonzero number is written as 1, so the text does not depend on how the
    // field stores "on".
    values.emplace_back(name, std::to_string(f->kind == SettingKind::kSwitch ? (v != 0 ? 1 : 0) : v));
  }
}

// The number setting of that name, or null.
const SettingField* NumberField(const std::string& name) {
  // Only names in the list are looked up. A field that the settings table knows but this list does
  // not gets null, and the reader skips it like an unknown name.
  for (const char* n : kNumberNames)
    if (name == n) return FindSettingField(n);
  return nullptr;
}

// Used both ways: with a default record as the source for a reset, and with the parsed record as
// the source when a read is committed.
void CopyNumberValues(const Settings& from, Settings& to) {
  for (const char* name : kNumberNames) {
    const SettingField* f = FindSettingField(name);
    f->set(to, f->get(from));
  }
}

constexpr const char* kHostPrefix = "host.";

// A decimal number within [min, max]; false for anything else.
bool DecimalValue(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  // Ten digits reach 9999999999, which is more than 32 bits hold but fits int64_t, so stoll cannot
  // overflow and the range test sees the true number.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int64_t v = std::stoll(text);
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

// "host.N.FIELD": N and FIELD; false for a name of another form.
bool HostValueName(const std::string& name, uint32_t* index, std::string* field) {
  if (name.rfind(kHostPrefix, 0) != 0) return false;
  // The search for the second dot starts behind the prefix. In "host.12.parent" the prefix takes 5
  // characters and the dot is at 7, so N is "12" and the field "parent"; "host.12" has no second
  // dot and is refused.
  const size_t dot = name.find('.', std::strlen(kHostPrefix));
  if (dot == std::string::npos) return false;
  int64_t n = 0;
  if (!DecimalValue(name.substr(std::strlen(kHostPrefix), dot - std::strlen(kHostPrefix)), 0, 0xFFFF, &n)) return false;
  *index = static_cast<uint32_t>(n);
  *field = name.substr(dot + 1);
  return true;
}

// Both mail values are written even at their defaults, so an extension that carries any setting
// always states the mail security explicitly.
std::vector<std::pair<std::string, std::string>> NamedValues(const Settings& s) {
  const char* security = SmtpSecurityName(s.smtpSecurity);
  std::vector<std::pair<std::string, std::string>> values = {
      // A value without a name cannot come from the rules' entry paths; it is kept as
      // "none" rather than as a number no reader would take.
      {kSecurityName, security != nullptr ? security : SmtpSecurityName(kSmtpSecurityNone)},
      {kCaFileName, s.smtpCaFile},
  };
  AddHistoryValues(s, values);
  AddMachinesValues(s, values);
  AddNumberValues(s, values);
  return values;
}

}  // namespace

// An IPv6 address host is written as "address" whatever its preference, so the preference is not
// kept for it. Hosts 0 and 3 could give "0=address;3=IPv6 first".
std::string HostAddressingText(const std::vector<HostAddressing>& hosts) {
  std::string text;
  for (const HostAddressing& h : hosts) {
    if (!text.empty()) text += ';';
    text += std::to_string(h.index) + "=" + (h.ipv6Address ? kByIpv6Address : AddressPreferenceText(h.preference));
  }
  return text;
}

// Entries gather in a local list that is handed over only at the end, so *hosts is unchanged on
// false, and a null hosts merely checks the text. Empty text is a valid empty list. One ";" after
// the last entry is accepted, since the position then equals the size, but an empty entry between
// two separators has no "=" and fails.
bool ParseHostAddressing(const std::string& text, std::vector<HostAddressing>* hosts) {
  std::vector<HostAddressing> read;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    const size_t eq = entry.find('=');
    // The position of "=" is also the number of index digits: 0 means the index is missing, and
    // the limit of 5 keeps stoul from throwing. The index is not compared with the number of hosts
    // here.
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
    // Indexes are compared as numbers, so "3" and "03" count as the same host.
    for (const HostAddressing& other : read)
      if (other.index == h.index) return false;
    read.push_back(h);
    at = end + 1;
  }
  if (hosts != nullptr) *hosts = std::move(read);
  return true;
}

// Lists the same settings that ReadConfigExtension copies at its end; the two must stay in step.
// Other fields of s are left alone.
void ResetExtensionSettings(Settings& s) {
  const Settings defaults;
  s.smtpSecurity = defaults.smtpSecurity;
  s.smtpCaFile = defaults.smtpCaFile;
  s.historyMinuteHours = defaults.historyMinuteHours;
  s.historyDays = defaults.historyDays;
  s.metricsListen = defaults.metricsListen;
  s.hostShareIndex = defaults.hostShareIndex;
  s.hostShareCount = defaults.hostShareCount;
  s.alertmanagerUrl = defaults.alertmanagerUrl;
  s.webPassword = defaults.webPassword;
  s.webCertFile = defaults.webCertFile;
  s.webKeyFile = defaults.webKeyFile;
  CopyNumberValues(defaults, s);
}

void WriteConfigExtension(ImageWriter& w, const Settings& s, std::span<const HostExtension> hosts,
                          const std::vector<HostAddressing>* addressing) {
  const Settings defaults;
  const bool hostEntries = (addressing != nullptr && !addressing->empty()) || !hosts.empty();
  // Host entries are left out of this test because they decide separately whether the block is
  // written, and must not cause settings to be named.
  const bool settings = !(s.smtpSecurity == defaults.smtpSecurity && s.smtpCaFile == defaults.smtpCaFile &&
                          HistoryDefaults(s) && MachinesDefaults(s) && NumbersDefaults(s));
  if (!settings && !hostEntries) return;
  // An extension written only for the hosts names no setting: its reader keeps its own
  // (the mail protection above all), as it does for an image without an extension.
  auto values = settings ? NamedValues(s) : std::vector<std::pair<std::string, std::string>>{};
  for (const HostExtension& h : hosts) {
    const std::string prefix = kHostPrefix + std::to_string(h.index) + ".";
    // Zero and the empty string mean not set and are omitted; the reader's new host entry starts
    // with the same values.
    if (h.rttLimitMs != 0) values.emplace_back(prefix + "rttLimitMs", std::to_string(h.rttLimitMs));
    if (!h.parent.empty()) values.emplace_back(prefix + "parent", h.parent);
  }
  if (addressing != nullptr && !addressing->empty())
    values.emplace_back(kHostAddressingName, HostAddressingText(*addressing));
  // The length stands before the values, so it is summed first over the very list written below.
  // It counts neither the tag nor itself, and a mismatch with the bytes written would make the
  // reader stop early or report damage.
  size_t length = 0;
  for (const auto& [name, value] : values) length += StringFieldSize(name.size()) + StringFieldSize(value.size());
  w.String(kConfigExtensionTag);
  w.U32(static_cast<uint32_t>(length));
  for (const auto& [name, value] : values) {
    w.String(name);
    w.String(value);
  }
}

// All parsing goes into local records, and s and the output arguments are touched only after the
// last value, so any return before that leaves the caller's data as it was.
ExtensionRead ReadConfigExtension(const uint8_t* data, size_t size, Settings& s, std::vector<HostExtension>* hosts,
                                  std::vector<HostAddressing>* addressing, bool* namesSettings) {
  // The tag's string field: its length byte, then its text.
  const size_t tagLength = std::strlen(kConfigExtensionTag);
  // Holds the length byte and the text, 10 bytes for the present tag; a tag of more than 15
  // characters would not fit.
  uint8_t tagField[16];
  tagField[0] = static_cast<uint8_t>(tagLength);
  std::memcpy(tagField + 1, kConfigExtensionTag, tagLength);
  // Compares only as many bytes as there are. Four bytes that match the field's start pass here
  // and are then reported as damaged for being shorter than 10, while four other bytes are absent.
  const size_t compared = std::min(size, tagLength + 1);
  if (size == 0 || std::memcmp(data, tagField, compared) != 0) return ExtensionRead::kAbsent;
  if (size < tagLength + 1) return ExtensionRead::kDamaged;

  ImageReader r(data + tagLength + 1, size - tagLength - 1);
  const uint32_t length = r.U32();
  // The limit is what remains after the tag field and the length itself: with 50 bytes, 10 for the
  // tag and 4 for the length leave 36, so a length of 37 is damaged and one of 30 leaves 6 bytes
  // ignored.
  if (!r.ok() || length > size - tagLength - 1 - r.offset()) return ExtensionRead::kDamaged;
  // A second reader bounded to the stated length keeps a string from running on into the bytes
  // that follow the extension.
  ImageReader values(data + tagLength + 1 + r.offset(), length);

  Settings read;  // the defaults, for the settings the extension does not name
  bool seenSecurity = false, seenCaFile = false, seenMinuteHours = false, seenDays = false, seenHosts = false;
  bool seenListen = false, seenShare = false, seenAlertmanager = false;
  std::set<std::string> seenNames;  // the numbers and host fields named
  std::vector<HostExtension> readHosts;
  std::vector<HostAddressing> hostEntries;
  while (values.offset() < length) {
    std::string name, value, field;
    uint32_t index = 0;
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
    } else if (name == kMetricsListenName) {
      if (seenListen) return ExtensionRead::kDamaged;
      read.metricsListen = std::move(value);
      seenListen = true;
    } else if (name == kHostShareName) {
      if (seenShare || !ParseHostShare(value, &read.hostShareIndex, &read.hostShareCount))
        return ExtensionRead::kDamaged;
      seenShare = true;
    } else if (name == kAlertmanagerUrlName) {
      if (seenAlertmanager) return ExtensionRead::kDamaged;
      read.alertmanagerUrl = std::move(value);
      seenAlertmanager = true;
    } else if (std::string Settings::*web = WebField(name)) {
      // The set holds full names, so "host.2.parent" and "host.3.parent" do not clash, and insert
      // reports false in second when a name comes again. The text itself is stored without a
      // check.
      if (!seenNames.insert(name).second) return ExtensionRead::kDamaged;
      read.*web = std::move(value);
    } else if (const SettingField* f = NumberField(name)) {
      int64_t v = 0;
      // The bounds come from the setting's own rule. A number outside them refuses the whole
      // extension rather than being clamped.
      if (!seenNames.insert(name).second || !DecimalValue(value, f->rule->min, f->rule->max, &v))
        return ExtensionRead::kDamaged;
      f->set(read, v);
    } else if (HostValueName(name, &index, &field)) {
      // Only the two known fields reach the duplicate test and create a host entry, so a host with
      // nothing but unknown fields gets none.
      if (field == "rttLimitMs" || field == "parent") {
        if (!seenNames.insert(name).second) return ExtensionRead::kDamaged;
        // Both fields of a host share one entry, whichever comes first: "host.4.rttLimitMs"
        // creates it and "host.4.parent" then finds it by index.
        auto it =
            std::find_if(readHosts.begin(), readHosts.end(), [&](const HostExtension& h) { return h.index == index; });
        if (it == readHosts.end()) it = readHosts.insert(readHosts.end(), HostExtension{index, 0, {}});
        if (field == "parent") {
          it->parent = std::move(value);
        } else {
          int64_t v = 0;
          if (!DecimalValue(value, 0, kMaxRttLimitMs, &v)) return ExtensionRead::kDamaged;
          it->rttLimitMs = static_cast<uint32_t>(v);
        }
      }
      // Another field of a host belongs to a later version: skipped.
    } else if (name == kHostAddressingName) {
      if (seenHosts || !ParseHostAddressing(value, &hostEntries)) return ExtensionRead::kDamaged;
      seenHosts = true;
    }
    // Any other name belongs to a later version: skipped.
  }
  // Assigned even when no addressing was named, so a list left from an earlier read is replaced by
  // an empty one.
  if (addressing != nullptr) *addressing = std::move(hostEntries);
  // An extension that names only hosts leaves the settings as they are.
  const bool named = seenSecurity || seenCaFile || seenMinuteHours || seenDays || seenListen || seenShare ||
                     seenAlertmanager || std::any_of(seenNames.begin(), seenNames.end(), [](const std::string& n) {
                       // The set also holds host fields, which are not settings, so its names have
                       // to be filtered here.
                       return NumberField(n) != nullptr || WebField(n) != nullptr;
                     });
  if (namesSettings != nullptr) *namesSettings = named;
  if (!named && (seenHosts || !readHosts.empty())) {
    if (hosts != nullptr) *hosts = std::move(readHosts);
    return ExtensionRead::kRead;
  }
  // From here on settings that the extension did not name are overwritten too, with the defaults
  // in read: an image naming only the mail security also resets historyDays in s.
  s.smtpSecurity = read.smtpSecurity;
  s.smtpCaFile = std::move(read.smtpCaFile);
  s.historyMinuteHours = read.historyMinuteHours;
  s.historyDays = read.historyDays;
  s.metricsListen = std::move(read.metricsListen);
  s.hostShareIndex = read.hostShareIndex;
  s.hostShareCount = read.hostShareCount;
  s.alertmanagerUrl = std::move(read.alertmanagerUrl);
  s.webPassword = std::move(read.webPassword);
  s.webCertFile = std::move(read.webCertFile);
  s.webKeyFile = std::move(read.webKeyFile);
  CopyNumberValues(read, s);
  if (hosts != nullptr) *hosts = std::move(readHosts);
  return ExtensionRead::kRead;
}

}  // namespace hw
