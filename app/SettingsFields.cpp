/*
 * Reads and writes settings as text under their names. Most names are looked up with
 * FindSettingField, whose entry offers either a text member or a get/set pair with a kind and
 * perhaps a rule. The names recipients and hostShare are handled before that lookup, because each
 * covers several members of the record. A write goes through SetSettingsField to SetField, which
 * checks a table field's value before storing it and hands back the reason for a refusal as text.
 */
#include "app/SettingsFields.h"

#include <cerrno>
#include <cstdlib>

#include "core/HostShare.h"
#include "core/SettingRules.h"
#include "engine/AlertSender.h"
#include "platform/HttpServer.h"
#include "platform/PasswordVerifier.h"

namespace hw {
namespace {

// Accepts a whole decimal number from min to max and writes out only on success. strtoll stops at
// the first foreign character, so "12ab" leaves end at the 'a' and is refused. errno is cleared
// first because strtoll sets it on overflow but does not reset it.
bool ParseInteger(const std::string& text, long long min, long long max, long long& out, std::string& error) {
  if (text.empty()) {
    error = "a number is needed";
    return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') {
    error = "'" + text + "' is not a number";
    return false;
  }
  if (v < min || v > max) {
    error = "'" + text + "' is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  out = v;
  return true;
}

std::string RecipientsText(const Settings& s) {
  std::string out;
  // The count comes from the record, so the second bound keeps an oversized one from reading past
  // the last row.
  for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
    if (i) out += ",";
    out += s.mailAddresses[i] + ":" + std::to_string(s.mailGroupIds[i]);
  }
  return out;
}

// Collects every row first and touches the record only after the last check, so one bad item
// leaves the old list whole. "A:3,B" gives A the group 3 and B, which has no colon, the group 0.
// Empty text skips the loop and so clears the list.
bool SetRecipients(Settings& s, const std::string& text, std::string& error) {
  std::vector<std::pair<std::string, int32_t>> rows;
  size_t pos = 0;
  // pos may equal the size: a trailing comma then yields an empty item, which is refused for its
  // missing address instead of being dropped.
  while (pos <= text.size() && !text.empty()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t colon = item.rfind(':');
    std::string address = colon == std::string::npos ? item : item.substr(0, colon);
    long long group = 0;
    if (address.empty()) {
      error = "a recipient needs an address (ADDRESS:GROUP)";
      return false;
    }
    if (CheckSettingText("mailAddresses", address, &error) != kSettingOk) return false;
    // A host's mail group is 0 to 65535: a row with another id would never get a mail.
    if (colon != std::string::npos && !ParseInteger(item.substr(colon + 1), 0, UINT16_MAX, group, error)) {
      error = "recipient '" + item + "': the mail group " + error;
      return false;
    }
    rows.emplace_back(address, static_cast<int32_t>(group));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (rows.size() > kMaxMailAddresses) {
    error = "at most 256 recipients";
    return false;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    s.mailAddresses[i] = rows[i].first;
    s.mailGroupIds[i] = rows[i].second;
  }
  s.mailAddressCount = static_cast<uint32_t>(rows.size());
  return true;
}

}  // namespace

std::vector<std::string> SettingsFieldNames() {
  std::vector<std::string> names;
  for (const SettingField& f : SettingFields()) names.emplace_back(f.name);
  names.push_back("recipients");
  names.push_back("hostShare");
  return names;
}

bool GetSettingsField(const Settings& s, const std::string& name, std::string& value) {
  if (name == "recipients") {
    value = RecipientsText(s);
    return true;
  }
  if (name == "hostShare") {
    value = HostShareText(s.hostShareIndex, s.hostShareCount);
    return true;
  }
  const SettingField* f = FindSettingField(name);
  if (f == nullptr) return false;
  if (f->text != nullptr) {
    value = s.*f->text;
  } else if (f->kind == SettingKind::kSecurity) {
    const auto v = static_cast<uint8_t>(f->get(s));
    const char* text = SmtpSecurityName(v);
    // A stored value without a name is shown as its number, since a std::string must not be built
    // from a null pointer.
    value = text != nullptr ? text : std::to_string(v);
  } else {
    value = std::to_string(f->get(s));
  }
  return true;
}

namespace {

// What the record's C type of a number holds: --set takes no more where no rule narrows
// it.
SettingRange TypeRange(SettingKind kind) {
  switch (kind) {
    case SettingKind::kSwitch:
    case SettingKind::kSecurity:
      return {0, UINT8_MAX};
    case SettingKind::kInt32:
      return {INT32_MIN, INT32_MAX};
    case SettingKind::kUInt16:
      return {0, UINT16_MAX};
    case SettingKind::kUInt32:
      return {0, UINT32_MAX};
    // Any other kind gets a range that admits only 0.
    default:
      return {0, 0};
  }
}

bool SetField(Settings& s, const std::string& name, const std::string& value, std::string& error) {
  if (name == "recipients") return SetRecipients(s, value, error);
  if (name == "hostShare") return ParseHostShare(value, &s.hostShareIndex, &s.hostShareCount, &error);
  // This is only a check: the parsed address and port are dropped, and the text itself is stored
  // further down through the field table.
  if (name == "metricsListen" && !value.empty()) {
    std::string address;
    uint16_t port = 0;
    if (!ParseListenAddress(value, &address, &port, &error)) {
      error = "metricsListen: " + error;
      return false;
    }
  }
  // The listener's password is kept only as its stored form; empty sets none.
  if (name == "webPassword") {
    if (value.empty()) {
      s.webPassword.clear();
      return true;
    }
    std::string verifier = MakePasswordVerifier(value, kPasswordIterations, &error);
    // An empty verifier means failure, and the password set before stays in place.
    if (verifier.empty()) return false;
    s.webPassword = std::move(verifier);
    return true;
  }
  if (name == "alertmanagerUrl") {
    std::vector<std::string> refused;
    // Called only to collect the entries it refuses: a single bad one rejects the whole value, and
    // the first is named in the error.
    AlertmanagerUrls(value, &refused);
    if (!refused.empty()) {
      error = "alertmanagerUrl: " + refused.front();
      return false;
    }
  }
  const SettingField* f = FindSettingField(name);
  if (f == nullptr) {
    error = "no setting named '" + name + "' (see --help for the names)";
    return false;
  }
  // The record's entry rules come first: a value in the type's range may still be one
  // that raises false alarms or breaks a line (lostRatePercent=0, a name with CR LF).
  if (f->text != nullptr) {
    if (CheckSettingText(name, value, &error) != kSettingOk) return false;
    s.*f->text = value;
    return true;
  }
  if (f->kind == SettingKind::kSecurity) {
    uint8_t security = 0;
    if (!SmtpSecurityValue(value, &security)) {
      error = "'" + value + "' is not a security mode (none, starttls or tls)";
      return false;
    }
    f->set(s, security);
    return true;
  }
  long long v = 0;
  // A number with a rule must pass the rule's range and then the type's. Without a rule only the
  // second check applies: 70000 for a kUInt16 field is refused as outside 0 to 65535.
  if (f->rule != nullptr && !ParseInteger(value, f->rule->min, f->rule->max, v, error)) return false;
  // A switch is 0 or 1 when typed, whatever a file may hold.
  const SettingRange type = f->kind == SettingKind::kSwitch ? kSwitchRange : TypeRange(f->kind);
  if (!ParseInteger(value, type.min, type.max, v, error)) return false;
  f->set(s, v);
  return true;
}

}  // namespace

bool SetSettingsField(Settings& s, const std::string& name, const std::string& value, std::string* error) {
  // The reason is gathered locally, so callers may pass a null error, and *error stays untouched
  // on success.
  std::string why;
  if (SetField(s, name, value, why)) return true;
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace hw
