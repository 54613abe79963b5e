#pragma once
// The one record of global options: which notifications run on an event, the loss
// triggers, the program and log file, the SMTP server and its login, the mail texts,
// the recipient table and the start-up options. Everything that acts on an event reads
// it at the moment of the event; only the window thread touches it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SmtpSecurity.h"

namespace hw {

inline constexpr uint32_t kMaxMailAddresses = 256;
inline constexpr uint32_t kStartupRunAtLogon = 1u << 0;   // "Run Hostwarden at start up"
inline constexpr uint32_t kStartupAutoService = 1u << 1;  // "Start service automatically"
inline constexpr uint16_t kLogOptionCsv = 1u << 0;        // "Save as CSV file"

extern const char* const kDefaultProgramParameters;
extern const char* const kDefaultMailBody;

struct Settings {
  uint8_t popupMessageBox = 0;
  uint8_t sendMail = 1;
  uint8_t runProgram = 0;
  uint8_t playSound = 1;
  std::string programPath;
  uint8_t soundUntilStopped = 1;
  int32_t soundDuration = 100;
  uint8_t continuousLostOn = 1;
  int32_t continuousLostCount = 3;
  uint8_t lostRateOn = 1;
  int32_t lostRatePercent = 5;
  std::string logFileName;
  uint8_t logSummary = 0;
  uint8_t logStateChanged = 1;
  uint8_t logNotify = 1;
  std::string programParameters = kDefaultProgramParameters;
  std::string smtpServer;
  uint16_t smtpPort = 25;
  std::string senderAddress;
  uint8_t useLogin = 0;
  std::string userName;
  std::string password;
  // Why the saved password could not be read at the start (its key file unreadable, a
  // keyring of another session); empty when it was read. Never part of an image. While
  // password stays empty, mails that log on fail with this reason instead of logging on
  // with an empty password.
  std::string passwordUnreadable;
  uint8_t legacyMailCount = 0;
  uint8_t reservedFlag = 1;
  std::string testMailSubject = "send a test Email";
  std::string downMailSubject = "the host of <HOST> is down";
  std::string downMailBody = kDefaultMailBody;
  std::string upMailSubject = "the host of <HOST> is up";
  std::string upMailBody = kDefaultMailBody;
  uint8_t repeatDownMail = 0;
  int32_t repeatMailInterval = 1;
  uint32_t startupOptions = kStartupRunAtLogon | kStartupAutoService;
  uint16_t highPriorityMail = 1;
  uint16_t logOptions = 0;
  std::array<int32_t, 6> reservedValues{};
  std::string senderName = "Hostwarden Administrators";
  std::array<std::string, 7> reservedTexts{};
  uint32_t mailAddressCount = 0;
  std::array<std::string, kMaxMailAddresses> mailAddresses{};
  std::array<int32_t, kMaxMailAddresses> mailGroupIds{};
  // Not in the fixed layout of the configuration image: these travel in its
  // extension, which is written only when one of them is not its default.
  uint8_t smtpSecurity = kSmtpSecurityNone;
  std::string smtpCaFile;  // PEM certificates trusted besides the system's; empty: none
  // The round-trip history: hours kept per minute, days kept per hour (0: no history).
  uint16_t historyMinuteHours = 48;
  uint16_t historyDays = 400;
  // For several machines: where /metrics is served ("ADDRESS:PORT", empty: nowhere),
  // which share of the host list this instance probes (share hostShareIndex of
  // hostShareCount), and the Alertmanager URLs the alerts go to (comma-separated,
  // empty: none).
  std::string metricsListen;
  uint16_t hostShareIndex = 1;
  uint16_t hostShareCount = 1;
  std::string alertmanagerUrl;
  // Who may use the metrics listener: webPassword is the stored form of its password
  // (platform/PasswordVerifier.h, never the password; empty: none), which an address
  // other than loopback needs; webCertFile and webKeyFile (PEM, both or neither) make
  // it speak HTTPS only.
  std::string webPassword;
  std::string webCertFile;
  std::string webKeyFile;
  // Alert storms: a mail group's events gathered into one mail (the digest), with the
  // wait before the first and the interval between the next; the desktop's
  // notifications of events.
  uint8_t mailDigest = 0;
  uint16_t digestWaitSeconds = 10;
  uint16_t digestIntervalSeconds = 60;
  uint8_t desktopNotifications = 1;
  // Quieter alerts, all off by default. rttLimitMs: the round-trip limit of the hosts
  // without their own (0: none). flapDetection: a host whose share of state changes
  // rises over flapHighPercent is reported once as flapping, and once more when it
  // falls under flapLowPercent.
  uint32_t rttLimitMs = 0;
  uint8_t flapDetection = 0;
  int32_t flapHighPercent = 50;
  int32_t flapLowPercent = 25;
  // The senders the probe passes are split between: 0 automatic (one while one keeps
  // up with what the table asks, more as it needs, up to the cores allowed), 1 one
  // sender, N that many.
  uint16_t probeThreads = 0;
};

// The one settings record; owned here, replaced whole by New Template.
extern std::unique_ptr<Settings> currentSettings;

}  // namespace hw
