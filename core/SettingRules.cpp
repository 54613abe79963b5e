#include "core/SettingRules.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "core/LineText.h"

namespace hw {
namespace {

struct NumberRule {
  std::string_view name;
  SettingRange range;
  int64_t (*value)(const Settings&);
  void (*set)(Settings&, int64_t);
};

#define HW_NUMBER(member, range)                                                                     \
  NumberRule {                                                                                       \
#member, range, [](const Settings& s) -> int64_t { return s.member; },                             \
        [](Settings& s, int64_t v) { s.member = static_cast<std::remove_reference_t<decltype(s.member)>>(v); } \
  }

constexpr NumberRule kNumbers[] = {
    HW_NUMBER(popupMessageBox, kSwitchRange),
    HW_NUMBER(sendMail, kSwitchRange),
    HW_NUMBER(runProgram, kSwitchRange),
    HW_NUMBER(playSound, kSwitchRange),
    HW_NUMBER(soundUntilStopped, kSwitchRange),
    HW_NUMBER(soundDuration, kSoundDurationRange),
    HW_NUMBER(continuousLostOn, kSwitchRange),
    HW_NUMBER(continuousLostCount, kContinuousLostCountRange),
    HW_NUMBER(lostRateOn, kSwitchRange),
    HW_NUMBER(lostRatePercent, kLostRatePercentRange),
    HW_NUMBER(logSummary, kSwitchRange),
    HW_NUMBER(logStateChanged, kSwitchRange),
    HW_NUMBER(logNotify, kSwitchRange),
    HW_NUMBER(smtpPort, kSmtpPortRange),
    HW_NUMBER(useLogin, kSwitchRange),
    HW_NUMBER(repeatDownMail, kSwitchRange),
    HW_NUMBER(repeatMailInterval, kRepeatMailIntervalRange),
    HW_NUMBER(startupOptions, kStartupOptionsRange),
    HW_NUMBER(highPriorityMail, kSwitchRange),
    HW_NUMBER(smtpSecurity, kSmtpSecurityRange),
    HW_NUMBER(historyMinuteHours, kHistoryMinuteHoursRange),
    HW_NUMBER(historyDays, kHistoryDaysRange),
};

#undef HW_NUMBER

struct TextRule {
  std::string_view name;
  bool multiLine;
  const std::string Settings::*member;
};

constexpr TextRule kTexts[] = {
    {"programPath", false, &Settings::programPath},
    {"logFileName", false, &Settings::logFileName},
    {"programParameters", true, &Settings::programParameters},
    {"smtpServer", false, &Settings::smtpServer},
    {"senderAddress", false, &Settings::senderAddress},
    {"userName", false, &Settings::userName},
    {"testMailSubject", false, &Settings::testMailSubject},
    {"downMailSubject", false, &Settings::downMailSubject},
    {"downMailBody", true, &Settings::downMailBody},
    {"upMailSubject", false, &Settings::upMailSubject},
    {"upMailBody", true, &Settings::upMailBody},
    {"senderName", false, &Settings::senderName},
    {"smtpCaFile", false, &Settings::smtpCaFile},
};

constexpr const char* kSmtpSecurityNames[] = {"none", "starttls", "tls"};

}  // namespace

const char* SmtpSecurityName(uint8_t value) {
  return value < std::size(kSmtpSecurityNames) ? kSmtpSecurityNames[value] : nullptr;
}

bool SmtpSecurityValue(std::string_view name, uint8_t* value) {
  for (uint8_t v = 0; v < std::size(kSmtpSecurityNames); ++v) {
    if (name == kSmtpSecurityNames[v]) {
      *value = v;
      return true;
    }
  }
  return false;
}

const SettingRange* SettingRangeOf(std::string_view name) {
  for (const NumberRule& r : kNumbers)
    if (r.name == name) return &r.range;
  return nullptr;
}

bool SettingIsMultiLine(std::string_view name) {
  for (const TextRule& r : kTexts)
    if (r.name == name) return r.multiLine;
  return false;
}

int CheckSettingNumber(std::string_view name, int64_t value, std::string* error) {
  const SettingRange* range = SettingRangeOf(name);
  if (range == nullptr || (value >= range->min && value <= range->max)) return kSettingOk;
  if (error != nullptr) {
    *error = std::string(name) + " must be " + std::to_string(range->min) + " to " + std::to_string(range->max) +
             ", not " + std::to_string(value);
  }
  return kSettingOutOfRange;
}

int CheckSettingText(std::string_view name, std::string_view value, std::string* error) {
  if (name == "password") return kSettingOk;
  const bool multiLine = SettingIsMultiLine(name);
  for (char c : value) {
    if (!HasControlByte(std::string_view(&c, 1), multiLine)) continue;
    if (error != nullptr) {
      *error = std::string(name) +
               (multiLine ? " must not hold control characters other than line breaks and tabs"
                          : " must be one line without control characters") +
               " (it holds " + EscapeControls(std::string_view(&c, 1)) + ")";
    }
    return kSettingControlCharacter;
  }
  return kSettingOk;
}

int64_t RuledSettingNumber(std::string_view name, int64_t value) {
  const SettingRange* range = SettingRangeOf(name);
  if (range == nullptr || (value >= range->min && value <= range->max)) return value;
  return std::clamp(value, range->min, range->max);
}

void ApplyLoadedSettingRules(Settings& s, bool settings, bool recipients, std::vector<std::string>* warnings) {
  const auto warn = [&](std::string line) {
    if (warnings != nullptr) warnings->push_back(std::move(line));
  };
  if (settings) {
    for (const NumberRule& r : kNumbers) {
      // Every byte of a switch has its meaning (0 off, any other value on), and the
      // start-up options' unused bits are never read: a file keeps them as it has them.
      if (r.range.max == kSwitchRange.max && r.range.min == kSwitchRange.min) continue;
      if (r.name == "startupOptions") continue;
      const int64_t value = r.value(s);
      const int64_t ruled = RuledSettingNumber(r.name, value);
      if (ruled == value) continue;
      r.set(s, ruled);
      warn("setting " + std::string(r.name) + ": " + std::to_string(value) + " is out of range (" +
           std::to_string(r.range.min) + " to " + std::to_string(r.range.max) + "); " + std::to_string(ruled) +
           " is used");
    }
    for (const TextRule& r : kTexts) {
      if (CheckSettingText(r.name, s.*r.member) == kSettingOk) continue;
      warn("setting " + std::string(r.name) +
           " holds control characters; it is kept and shown escaped: " + EscapeControls(s.*r.member));
    }
  }
  if (recipients) {
    for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
      if (CheckSettingText("mailAddresses", s.mailAddresses[i]) == kSettingOk) continue;
      warn("recipient " + std::to_string(i + 1) +
           " holds control characters; it is kept and shown escaped: " + EscapeControls(s.mailAddresses[i]));
    }
  }
}

int CheckSettings(const Settings& s, std::string* field, std::string* error) {
  const auto refused = [&](std::string_view name, int result) {
    if (field != nullptr) *field = std::string(name);
    return result;
  };
  for (const NumberRule& r : kNumbers) {
    if (int c = CheckSettingNumber(r.name, r.value(s), error); c != kSettingOk) return refused(r.name, c);
  }
  for (const TextRule& r : kTexts) {
    if (int c = CheckSettingText(r.name, s.*r.member, error); c != kSettingOk) return refused(r.name, c);
  }
  for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
    if (int c = CheckSettingText("mailAddresses", s.mailAddresses[i], error); c != kSettingOk)
      return refused("mailAddresses", c);
  }
  return kSettingOk;
}

}  // namespace hw
