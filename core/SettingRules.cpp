/*
 * Checks and repairs values of the settings record through one constant table, where a row ties a
 * setting's name to its kind, its range and the way to reach its member. The single-value checks
 * find the row by name and apply its rule. Two passes over a whole record walk the same rows:
 * ApplyLoadedSettingRules changes numbers in place and collects warnings, while CheckSettings
 * changes nothing and stops at the first refusal. A setting added to the table therefore takes
 * part in both passes. The recipient addresses have no row, so both passes loop over them
 * separately.
 */
#include "core/SettingRules.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "core/LineText.h"

namespace hw {
namespace {

// The name is the member's own spelling, so renaming the member also renames the setting. The
// setter narrows to the member's type without a check: 65536 would be stored in a uint16_t as 0,
// so a value must be in range before set is called.
#define HW_NUMBER(kind, member, rule)                                                                      \
  SettingField {                                                                                           \
#member, SettingKind::kind, rule, [](const Settings& s) -> int64_t { return s.member; },                 \
        [](Settings& s, int64_t v) { s.member = static_cast<std::remove_reference_t<decltype(s.member)>>(v); }, \
        nullptr \
  }
// Rule, getter and setter are null for a text, so code walking the rows must test before calling
// them.
#define HW_TEXT(kind, member) \
  SettingField { #member, SettingKind::kind, nullptr, nullptr, nullptr, &Settings::member }

// Every setting once, in the order --help and --get list them.
constexpr SettingField kFields[] = {
    HW_NUMBER(kSwitch, popupMessageBox, &kSwitchRange),
    HW_NUMBER(kSwitch, sendMail, &kSwitchRange),
    HW_NUMBER(kSwitch, runProgram, &kSwitchRange),
    HW_NUMBER(kSwitch, playSound, &kSwitchRange),
    HW_TEXT(kText, programPath),
    HW_NUMBER(kSwitch, soundUntilStopped, &kSwitchRange),
    HW_NUMBER(kInt32, soundDuration, &kSoundDurationRange),
    HW_NUMBER(kSwitch, continuousLostOn, &kSwitchRange),
    HW_NUMBER(kInt32, continuousLostCount, &kContinuousLostCountRange),
    HW_NUMBER(kSwitch, lostRateOn, &kSwitchRange),
    HW_NUMBER(kInt32, lostRatePercent, &kLostRatePercentRange),
    HW_TEXT(kText, logFileName),
    HW_NUMBER(kSwitch, logSummary, &kSwitchRange),
    HW_NUMBER(kSwitch, logStateChanged, &kSwitchRange),
    HW_NUMBER(kSwitch, logNotify, &kSwitchRange),
    HW_TEXT(kLines, programParameters),
    HW_TEXT(kText, smtpServer),
    HW_NUMBER(kUInt16, smtpPort, &kSmtpPortRange),
    HW_TEXT(kText, senderAddress),
    HW_NUMBER(kSwitch, useLogin, &kSwitchRange),
    HW_TEXT(kText, userName),
    HW_TEXT(kPassword, password),
    HW_TEXT(kText, testMailSubject),
    HW_TEXT(kText, downMailSubject),
    HW_TEXT(kLines, downMailBody),
    HW_TEXT(kText, upMailSubject),
    HW_TEXT(kLines, upMailBody),
    HW_NUMBER(kSwitch, repeatDownMail, &kSwitchRange),
    HW_NUMBER(kInt32, repeatMailInterval, &kRepeatMailIntervalRange),
    HW_NUMBER(kUInt32, startupOptions, &kStartupOptionsRange),
    HW_NUMBER(kUInt16, highPriorityMail, &kSwitchRange),
    HW_NUMBER(kUInt16, logOptions, nullptr),
    HW_TEXT(kText, senderName),
    HW_NUMBER(kSecurity, smtpSecurity, &kSmtpSecurityRange),
    HW_NUMBER(kUInt16, historyMinuteHours, &kHistoryMinuteHoursRange),
    HW_NUMBER(kUInt16, historyDays, &kHistoryDaysRange),
    HW_TEXT(kText, smtpCaFile),
    HW_TEXT(kText, metricsListen),
    HW_TEXT(kText, alertmanagerUrl),
    HW_TEXT(kPassword, webPassword),
    HW_TEXT(kText, webCertFile),
    HW_TEXT(kText, webKeyFile),
    HW_NUMBER(kSwitch, mailDigest, &kSwitchRange),
    HW_NUMBER(kUInt16, digestWaitSeconds, &kDigestWaitSecondsRange),
    HW_NUMBER(kUInt16, digestIntervalSeconds, &kDigestIntervalSecondsRange),
    HW_NUMBER(kSwitch, desktopNotifications, &kSwitchRange),
    HW_NUMBER(kUInt32, rttLimitMs, &kRttLimitRange),
    HW_NUMBER(kSwitch, flapDetection, &kSwitchRange),
    HW_NUMBER(kInt32, flapHighPercent, &kFlapPercentRange),
    HW_NUMBER(kInt32, flapLowPercent, &kFlapPercentRange),
    HW_NUMBER(kUInt16, probeThreads, &kProbeThreadsRange),
};

#undef HW_NUMBER
#undef HW_TEXT

// True for passwords too, which is why the loops below also test the kind.
bool IsText(const SettingField& f) { return f.text != nullptr; }

}  // namespace

// The value is the index into the words, so their order must match the numeric constants.
const char* SmtpSecurityName(uint8_t value) {
  return value < std::size(kSmtpSecurityWords) ? kSmtpSecurityWords[value].name : nullptr;
}

// On an unknown name *value is left untouched.
bool SmtpSecurityValue(std::string_view name, uint8_t* value) {
  for (uint8_t v = 0; v < std::size(kSmtpSecurityWords); ++v) {
    if (name == kSmtpSecurityWords[v].name) {
      *value = v;
      return true;
    }
  }
  return false;
}

std::span<const SettingField> SettingFields() { return kFields; }

// The match is exact and case-sensitive; the pointer refers to the constant table and stays valid
// for the whole run.
const SettingField* FindSettingField(std::string_view name) {
  for (const SettingField& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

const SettingRange* SettingRangeOf(std::string_view name) {
  const SettingField* f = FindSettingField(name);
  return f != nullptr ? f->rule : nullptr;
}

bool SettingIsMultiLine(std::string_view name) {
  const SettingField* f = FindSettingField(name);
  return f != nullptr && f->kind == SettingKind::kLines;
}

// A name that is unknown, or has no range, passes. With lostRatePercent and 0 the message reads
// "lostRatePercent must be 1 to 100, not 0".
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
  if (const SettingField* f = FindSettingField(name); f != nullptr && f->kind == SettingKind::kPassword)
    return kSettingOk;
  // A name without a row counts as one line; the check of "mailAddresses" relies on this.
  const bool multiLine = SettingIsMultiLine(name);
  // Bytes are tested one at a time so that the message can show the first offender: a tab in
  // smtpServer is refused with "(it holds \t)", while the same tab in downMailBody passes.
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
    // Switches are recognised by their 0 to 1 range, not by their kind, so highPriorityMail, a
    // kUInt16, is left alone as well.
    for (const SettingField& r : kFields) {
      // This must come before r.get, which is null in the text rows.
      if (r.rule == nullptr) continue;
      // Every byte of a switch has its meaning (0 off, any other value on), and the
      // start-up options' unused bits are never read: a file keeps them as it has them.
      if (r.rule->max == kSwitchRange.max && r.rule->min == kSwitchRange.min) continue;
      if (r.name == "startupOptions") continue;
      const int64_t value = r.get(s);
      const int64_t ruled = RuledSettingNumber(r.name, value);
      if (ruled == value) continue;
      r.set(s, ruled);
      // A smtpPort of 0 gives "setting smtpPort: 0 is out of range (1 to 65535); 1 is used".
      warn("setting " + std::string(r.name) + ": " + std::to_string(value) + " is out of range (" +
           std::to_string(r.rule->min) + " to " + std::to_string(r.rule->max) + "); " + std::to_string(ruled) +
           " is used");
    }
    for (const SettingField& r : kFields) {
      // IsText comes first because a number's row has a null member pointer, which s.*r.text must
      // not follow.
      if (!IsText(r) || r.kind == SettingKind::kPassword) continue;
      if (CheckSettingText(r.name, s.*r.text) == kSettingOk) continue;
      warn("setting " + std::string(r.name) +
           " holds control characters; it is kept and shown escaped: " + EscapeControls(s.*r.text));
    }
  }
  if (recipients) {
    // The count is a plain field of the record and may exceed the array, so the second bound keeps
    // the index inside it. Warnings number the recipients from 1.
    for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
      if (CheckSettingText("mailAddresses", s.mailAddresses[i]) == kSettingOk) continue;
      warn("recipient " + std::to_string(i + 1) +
           " holds control characters; it is kept and shown escaped: " + EscapeControls(s.mailAddresses[i]));
    }
  }
}

// Numbers are checked first, then texts, then addresses, so a record with several faults reports
// the earliest in that order. Switches and startupOptions are held to their ranges here: a
// sendMail of 2 survives loading but is refused by this check.
int CheckSettings(const Settings& s, std::string* field, std::string* error) {
  // Only the field name is filled in here; the check that failed has already written *error.
  const auto refused = [&](std::string_view name, int result) {
    if (field != nullptr) *field = std::string(name);
    return result;
  };
  for (const SettingField& r : kFields) {
    if (r.rule == nullptr) continue;
    if (int c = CheckSettingNumber(r.name, r.get(s), error); c != kSettingOk) return refused(r.name, c);
  }
  for (const SettingField& r : kFields) {
    if (!IsText(r) || r.kind == SettingKind::kPassword) continue;
    if (int c = CheckSettingText(r.name, s.*r.text, error); c != kSettingOk) return refused(r.name, c);
  }
  for (uint32_t i = 0; i < s.mailAddressCount && i < kMaxMailAddresses; ++i) {
    if (int c = CheckSettingText("mailAddresses", s.mailAddresses[i], error); c != kSettingOk)
      return refused("mailAddresses", c);
  }
  return kSettingOk;
}

}  // namespace hw
