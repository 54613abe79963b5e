#include "app/SettingsFields.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "core/HostShare.h"
#include "core/SettingRules.h"
#include "engine/AlertSender.h"
#include "platform/HttpServer.h"

namespace hw {
namespace {

// Security: smtpSecurity by its name (none, starttls, tls).
enum class Kind { Bool, Int32, UInt8, UInt16, UInt32, Text, Security };

struct Field {
  const char* name;
  Kind kind;
  std::function<void*(Settings&)> at;
};

#define HW_FIELD(kind, member)                                           \
  Field {                                                                \
#member, Kind::kind, [](Settings & s) -> void* { return &s.member; } \
  }

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      HW_FIELD(Bool, popupMessageBox),
      HW_FIELD(Bool, sendMail),
      HW_FIELD(Bool, runProgram),
      HW_FIELD(Bool, playSound),
      HW_FIELD(Text, programPath),
      HW_FIELD(Bool, soundUntilStopped),
      HW_FIELD(Int32, soundDuration),
      HW_FIELD(Bool, continuousLostOn),
      HW_FIELD(Int32, continuousLostCount),
      HW_FIELD(Bool, lostRateOn),
      HW_FIELD(Int32, lostRatePercent),
      HW_FIELD(Text, logFileName),
      HW_FIELD(Bool, logSummary),
      HW_FIELD(Bool, logStateChanged),
      HW_FIELD(Bool, logNotify),
      HW_FIELD(Text, programParameters),
      HW_FIELD(Text, smtpServer),
      HW_FIELD(UInt16, smtpPort),
      HW_FIELD(Text, senderAddress),
      HW_FIELD(Bool, useLogin),
      HW_FIELD(Text, userName),
      HW_FIELD(Text, password),
      HW_FIELD(Text, testMailSubject),
      HW_FIELD(Text, downMailSubject),
      HW_FIELD(Text, downMailBody),
      HW_FIELD(Text, upMailSubject),
      HW_FIELD(Text, upMailBody),
      HW_FIELD(Bool, repeatDownMail),
      HW_FIELD(Int32, repeatMailInterval),
      HW_FIELD(UInt32, startupOptions),
      HW_FIELD(UInt16, highPriorityMail),
      HW_FIELD(UInt16, logOptions),
      HW_FIELD(Text, senderName),
      HW_FIELD(Security, smtpSecurity),
      HW_FIELD(UInt16, historyMinuteHours),
      HW_FIELD(UInt16, historyDays),
      HW_FIELD(Text, smtpCaFile),
      HW_FIELD(Text, metricsListen),
      HW_FIELD(Text, alertmanagerUrl),
  };
  return fields;
}

#undef HW_FIELD

const Field* Find(const std::string& name) {
  for (const auto& f : Fields())
    if (name == f.name) return &f;
  return nullptr;
}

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
  for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
    if (i) out += ",";
    out += s.mailAddresses[i] + ":" + std::to_string(s.mailGroupIds[i]);
  }
  return out;
}

bool SetRecipients(Settings& s, const std::string& text, std::string& error) {
  std::vector<std::pair<std::string, int32_t>> rows;
  size_t pos = 0;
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
  for (const auto& f : Fields()) names.push_back(f.name);
  names.push_back("recipients");
  names.push_back("hostShare");
  return names;
}

bool GetSettingsField(const Settings& cs, const std::string& name, std::string& value) {
  if (name == "recipients") {
    value = RecipientsText(cs);
    return true;
  }
  if (name == "hostShare") {
    value = HostShareText(cs.hostShareIndex, cs.hostShareCount);
    return true;
  }
  const Field* f = Find(name);
  if (f == nullptr) return false;
  Settings& s = const_cast<Settings&>(cs);  // the accessors only read here
  void* p = f->at(s);
  switch (f->kind) {
    case Kind::Bool:
    case Kind::UInt8:
      value = std::to_string(*static_cast<uint8_t*>(p));
      break;
    case Kind::Int32:
      value = std::to_string(*static_cast<int32_t*>(p));
      break;
    case Kind::UInt16:
      value = std::to_string(*static_cast<uint16_t*>(p));
      break;
    case Kind::UInt32:
      value = std::to_string(*static_cast<uint32_t*>(p));
      break;
    case Kind::Text:
      value = *static_cast<std::string*>(p);
      break;
    case Kind::Security: {
      const char* text = SmtpSecurityName(*static_cast<uint8_t*>(p));
      value = text != nullptr ? text : std::to_string(*static_cast<uint8_t*>(p));
      break;
    }
  }
  return true;
}

namespace {

bool SetField(Settings& s, const std::string& name, const std::string& value, std::string& error) {
  if (name == "recipients") return SetRecipients(s, value, error);
  if (name == "hostShare") return ParseHostShare(value, &s.hostShareIndex, &s.hostShareCount, &error);
  if (name == "metricsListen" && !value.empty()) {
    std::string address;
    uint16_t port = 0;
    if (!ParseListenAddress(value, &address, &port, &error)) {
      error = "metricsListen: " + error;
      return false;
    }
  }
  if (name == "alertmanagerUrl") {
    std::vector<std::string> refused;
    AlertmanagerUrls(value, &refused);
    if (!refused.empty()) {
      error = "alertmanagerUrl: " + refused.front();
      return false;
    }
  }
  const Field* f = Find(name);
  if (f == nullptr) {
    error = "no setting named '" + name + "' (see --help for the names)";
    return false;
  }
  void* p = f->at(s);
  long long v = 0;
  // The record's entry rules come first: a value in the type's range may still be one
  // that raises false alarms or breaks a line (lostRatePercent=0, a name with CR LF).
  if (f->kind == Kind::Text) {
    if (CheckSettingText(name, value, &error) != kSettingOk) return false;
  } else if (f->kind == Kind::Security) {
    uint8_t security = 0;
    if (!SmtpSecurityValue(value, &security)) {
      error = "'" + value + "' is not a security mode (none, starttls or tls)";
      return false;
    }
    *static_cast<uint8_t*>(p) = security;
    return true;
  } else if (const SettingRange* range = SettingRangeOf(name); range != nullptr) {
    if (!ParseInteger(value, range->min, range->max, v, error)) return false;
  }
  switch (f->kind) {
    case Kind::Bool:
      if (!ParseInteger(value, 0, 1, v, error)) return false;
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
      break;
    case Kind::UInt8:
      if (!ParseInteger(value, 0, UINT8_MAX, v, error)) return false;
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
      break;
    case Kind::Int32:
      if (!ParseInteger(value, INT32_MIN, INT32_MAX, v, error)) return false;
      *static_cast<int32_t*>(p) = static_cast<int32_t>(v);
      break;
    case Kind::UInt16:
      if (!ParseInteger(value, 0, UINT16_MAX, v, error)) return false;
      *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
      break;
    case Kind::UInt32:
      if (!ParseInteger(value, 0, UINT32_MAX, v, error)) return false;
      *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v);
      break;
    case Kind::Text:
      *static_cast<std::string*>(p) = value;
      break;
    case Kind::Security:
      break;  // set above
  }
  return true;
}

}  // namespace

bool SetSettingsField(Settings& s, const std::string& name, const std::string& value, std::string* error) {
  std::string why;
  if (SetField(s, name, value, why)) return true;
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace hw
