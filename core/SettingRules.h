#pragma once
// The entry rules of the settings record, named once beside it: the range of every
// number with its unit, and which texts are one line. Every way in goes through them.
// Typed entry (the command line's --set, the Setup dialog's OK) refuses a value that
// breaks them; a loaded configuration (Import, Import & Append, the store) is never
// refused for them: a number out of its range gets the range's nearest value and a
// text that is not one line is kept (it is written escaped wherever it reaches a
// line), each with a warning line naming the setting.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"

namespace hw {

// Inclusive bounds of a number.
struct SettingRange {
  int64_t min;
  int64_t max;
};

// Seconds the alarm sounds; 0 sounds it until stopped, as "Until By Breaking" does.
inline constexpr SettingRange kSoundDurationRange{0, INT32_MAX};
// Further equal outcomes before a host changes state. Below 1 every single lost
// request would report the host down.
inline constexpr SettingRange kContinuousLostCountRange{1, INT32_MAX};
// Percent of lost requests that raises "lost rate is more than switch". 0 or less
// raises it on a host that loses nothing; above 100 it could never be reached.
inline constexpr SettingRange kLostRatePercentRange{1, 100};
// The SMTP server's TCP port.
inline constexpr SettingRange kSmtpPortRange{1, 65535};
// Minutes between repeated down mails; 0 repeats every minute, as 1 does.
inline constexpr SettingRange kRepeatMailIntervalRange{0, INT32_MAX};
// The two start-up bits, "Run Hostwarden at start up" and "Start service automatically".
inline constexpr SettingRange kStartupOptionsRange{0, kStartupRunAtLogon | kStartupAutoService};
// Hours of the round-trip history kept per minute, and days kept per hour (0 keeps no
// history). The upper bounds keep a host's history file within 256 KB.
inline constexpr SettingRange kHistoryMinuteHoursRange{1, 48};
inline constexpr SettingRange kHistoryDaysRange{0, 400};
// A check box.
inline constexpr SettingRange kSwitchRange{0, 1};
// Seconds a mail digest waits for more events of its group after the first, and the
// least seconds between two digests of a group.
inline constexpr SettingRange kDigestWaitSecondsRange{1, 600};
inline constexpr SettingRange kDigestIntervalSecondsRange{10, 3600};
// The default round-trip limit in ms (0: none); at most the longest reply timeout.
inline constexpr SettingRange kRttLimitRange{0, 3600000};
// The flap marks: percent of weighted state changes among a host's recent decisions.
// The low mark is taken as at most the high one.
inline constexpr SettingRange kFlapPercentRange{1, 100};
// The probe senders: 0 automatic, else that many (used up to the cores allowed and
// the senders the engine has, 16 at the most).
inline constexpr SettingRange kProbeThreadsRange{0, 64};
// kSmtpSecurityNone, kSmtpSecurityStartTls or kSmtpSecurityTls.
inline constexpr SettingRange kSmtpSecurityRange{kSmtpSecurityNone, kSmtpSecurityTls};

// smtpSecurity by name, as the command line and the configuration image's extension
// write it: "none", "starttls", "tls". Null for a value without a name.
const char* SmtpSecurityName(uint8_t value);
// The value of a name (exact, lower case); false for any other text.
bool SmtpSecurityValue(std::string_view name, uint8_t* value);

// SettingCheck results.
enum SettingCheck : int {
  kSettingOk = 0,
  kSettingOutOfRange = -1,        // a number outside its range
  kSettingControlCharacter = -2,  // a control character where the text must be one line
};

// The kind of a setting: a number in the record's C type (a switch is a byte, 0 off),
// a one-line text, a text that may hold line breaks, smtpSecurity by name, a password
// (the SMTP password, and the stored form of the listener's): never shown.
enum class SettingKind : uint8_t { kSwitch, kInt32, kUInt16, kUInt32, kSecurity, kText, kLines, kPassword };

// One setting of the record by its name: its kind, its entry rule and how to reach it.
struct SettingField {
  std::string_view name;
  SettingKind kind;
  const SettingRange* rule;         // a number's range; null for a text or a number without a rule
  int64_t (*get)(const Settings&);  // numbers
  void (*set)(Settings&, int64_t);  // numbers
  std::string Settings::*text;      // texts and the password
};

// Every setting once, in the order --help and --get list them: the one list of the
// settings by name, for the entry rules, the command line and the files.
std::span<const SettingField> SettingFields();
// The field of that name, or null.
const SettingField* FindSettingField(std::string_view name);

// The range of the numeric field `name` of Settings (its name in the record), null
// for a text or a name without a rule of its own.
const SettingRange* SettingRangeOf(std::string_view name);

// The texts that may hold line breaks (CR LF) and tabs: the multi-line edits, that is
// the mail bodies and the program's parameter text. Every other text of the record is
// one line (it stands in a log line, a mail header or an SMTP command); the passwords
// are the texts without a rule, since they are sent encoded or hashed and never shown.
bool SettingIsMultiLine(std::string_view name);

// Checks a value for the field `name`; on a refusal error says why in words for the
// user ("... must be 1 to 100").
int CheckSettingNumber(std::string_view name, int64_t value, std::string* error = nullptr);
int CheckSettingText(std::string_view name, std::string_view value, std::string* error = nullptr);

// The value the rules give a number of the field `name`: the value itself when it is
// in range (or the field has no rule), else the nearest end of the range.
int64_t RuledSettingNumber(std::string_view name, int64_t value);

// A loaded record: every number out of range gets RuledSettingNumber (not the switches,
// where any value other than 0 is on, nor the start-up options' unused bits, which
// nothing reads), every text and
// (recipients) every address of the recipient table that breaks its rule is kept;
// warnings (when given) receives one line per setting, naming it. settings false
// leaves the settings alone (only the recipients are in force), recipients false the
// recipient table.
void ApplyLoadedSettingRules(Settings& s, bool settings, bool recipients, std::vector<std::string>* warnings);

// Every numeric and text field of the record and every address of the recipient
// table's first mailAddressCount rows; the first refusal, with the field's name in
// *field ("mailAddresses" for an address).
int CheckSettings(const Settings& s, std::string* field = nullptr, std::string* error = nullptr);

}  // namespace hw
