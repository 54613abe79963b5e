#include "config/ConfigImage.h"

#include <algorithm>
#include <memory>

#include "config/ConfigExtension.h"
#include "config/ImageFormat.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/SettingRules.h"

namespace hw {

std::array<uint8_t, kConfigImageSize> configImage;
uint32_t configImageLength = 0;

namespace {

constexpr int kGroup = 0;

struct TagEntry {
  const char* text;
  ImageVersion version;
};
constexpr TagEntry kTags[] = {{"KALVEN", ImageVersion::kV1},
                              {"KALVENV21", ImageVersion::kV21},
                              {"KALVENV25", ImageVersion::kV25},
                              {"KALVENV26", ImageVersion::kV26}};

// The notification settings that every version has: the actions on an event, the loss
// triggers, the log file, the program, the SMTP server with its login, and the mail
// texts.
void WriteNotifySettings(ImageWriter& w, const Settings& s) {
  w.U8(s.popupMessageBox);
  w.U8(s.sendMail);
  w.U8(s.runProgram);
  w.U8(s.playSound);
  w.String(s.programPath);
  w.U8(s.soundUntilStopped);
  w.I32(s.soundDuration);
  w.U8(s.continuousLostOn);
  w.I32(s.continuousLostCount);
  w.U8(s.lostRateOn);
  w.I32(s.lostRatePercent);
  w.String(s.logFileName);
  w.U8(s.logSummary);
  w.U8(s.logStateChanged);
  w.U8(s.logNotify);
  w.String(s.programParameters);
  w.String(s.smtpServer);
  w.U16(s.smtpPort);
  w.String(s.senderAddress);
  w.U8(s.useLogin);
  w.String(s.userName);
  w.String(s.password);
  w.U8(0);  // legacyMailCount: the recipients travel in the recipient table
  w.U8(s.reservedFlag);
  w.String(s.testMailSubject);
  w.String(s.downMailSubject);
  w.String(s.downMailBody);
  w.String(s.upMailSubject);
  w.String(s.upMailBody);
}

// The settings that version 21 added: repeated down mails, the start-up options, the
// mail priority, the log options and the sender's name.
void WriteV21Settings(ImageWriter& w, const Settings& s) {
  w.U8(s.repeatDownMail);
  w.I32(s.repeatMailInterval);
  w.U32(s.startupOptions);
  w.U16(s.highPriorityMail);
  w.U16(s.logOptions);
  for (int32_t v : s.reservedValues) w.I32(v);
  w.String(s.senderName);
  for (const std::string& t : s.reservedTexts) w.String(t);
}

// The recipient table with its group ids (version 26 on).
void WriteRecipientTable(ImageWriter& w, const Settings& s) {
  uint32_t m = std::min(s.mailAddressCount, kMaxMailAddresses);
  w.U32(m);
  for (uint32_t i = 0; i < m; ++i) w.String(s.mailAddresses[i]);
  for (uint32_t i = 0; i < m; ++i) w.I32(s.mailGroupIds[i]);
}

// A host given by IPv6 address has no field in the fixed layout: it stands there as a
// host by name whose name is the address text, and the extension says what it is.
bool ByIpv6Address(const HostRecord& h) { return h.IsIpv6() && h.byHostName.load(std::memory_order_relaxed) == 0; }

void WriteHost(ImageWriter& w, const HostRecord& h) {
  const bool ipv6Address = ByIpv6Address(h);
  w.RawU32(h.ipAddress.load(std::memory_order_relaxed));
  w.U32(h.interval);
  w.U32(h.timeout);
  w.U32(h.packetSize);
  w.U8(ipv6Address ? 1 : h.byHostName.load(std::memory_order_relaxed));
  w.U8(h.resolveToName);
  w.U8(h.notifyDown);
  w.U8(h.notifyUp);
  w.String(h.name);
  w.String(ipv6Address ? Ipv6AddressText(h.Ipv6Address()) : h.HostName());
  w.String(h.description);
  w.U16(h.mailGroupId);
  w.U16(h.highPriority);
  w.U32(h.options);
  for (uint32_t v : h.reserved) w.U32(v);
  for (const std::string& t : h.reservedText) w.String(t);
}

// The notification settings up to the password, which is left unread: where it stands
// is what FindPasswordField looks for.
void ReadNotifySettingsBeforePassword(ImageReader& r, Settings& s) {
  s.popupMessageBox = r.U8();
  s.sendMail = r.U8();
  s.runProgram = r.U8();
  s.playSound = r.U8();
  r.String(&s.programPath);
  s.soundUntilStopped = r.U8();
  s.soundDuration = r.I32();
  s.continuousLostOn = r.U8();
  s.continuousLostCount = r.I32();
  s.lostRateOn = r.U8();
  s.lostRatePercent = r.I32();
  r.String(&s.logFileName);
  s.logSummary = r.U8();
  s.logStateChanged = r.U8();
  s.logNotify = r.U8();
  r.String(&s.programParameters);
  r.String(&s.smtpServer);
  s.smtpPort = r.U16();
  r.String(&s.senderAddress);
  s.useLogin = r.U8();
  r.String(&s.userName);
}

// The notification settings into s; the recipients' legacy list (the addresses the
// older versions kept after the password, without group ids) into recipients.
void ReadNotifySettings(ImageReader& r, Settings& s, Settings& recipients) {
  ReadNotifySettingsBeforePassword(r, s);
  r.String(&s.password);
  uint8_t legacyCount = r.U8();
  s.legacyMailCount = legacyCount;
  // The group ids of those rows stay as they were.
  recipients.mailAddressCount = legacyCount;
  for (uint32_t i = 0; i < legacyCount; ++i) r.String(&recipients.mailAddresses[i]);
  s.reservedFlag = r.U8();
  r.String(&s.testMailSubject);
  r.String(&s.downMailSubject);
  r.String(&s.downMailBody);
  r.String(&s.upMailSubject);
  r.String(&s.upMailBody);
}

void ReadV21Settings(ImageReader& r, Settings& s) {
  s.repeatDownMail = r.U8();
  s.repeatMailInterval = r.I32();
  s.startupOptions = r.U32();
  s.highPriorityMail = r.U16();
  s.logOptions = r.U16();
  for (int32_t& v : s.reservedValues) v = r.I32();
  r.String(&s.senderName);
  for (std::string& t : s.reservedTexts) r.String(&t);
}

bool ReadRecipientTable(ImageReader& r, Settings& recipients) {
  uint32_t m = r.U32();
  if (!r.ok() || m > kMaxMailAddresses) return false;
  recipients.mailAddressCount = m;
  for (uint32_t i = 0; i < m; ++i) r.String(&recipients.mailAddresses[i]);
  for (uint32_t i = 0; i < m; ++i) recipients.mailGroupIds[i] = r.I32();
  return r.ok();
}

// Reads one host record; with h null it only checks and skips it.
void ReadHost(ImageReader& r, bool full, HostRecord* h) {
  uint32_t address = r.RawU32();
  uint32_t interval = full ? r.U32() : r.U16();
  uint32_t timeout = full ? r.U32() : r.U16();
  uint32_t packetSize = full ? r.U32() : 0;
  uint8_t byHostName = r.U8();
  uint8_t resolveToName = r.U8();
  uint8_t notifyDown = r.U8();
  uint8_t notifyUp = r.U8();
  std::string hostName;
  r.String(h != nullptr ? &h->name : nullptr);
  r.String(h != nullptr ? &hostName : nullptr);
  r.String(h != nullptr ? &h->description : nullptr);
  if (h == nullptr) {
    if (full) {
      r.U16();
      r.U16();
      r.U32();
      for (int i = 0; i < 6; ++i) r.U32();
      for (int i = 0; i < 8; ++i) r.SkipString();
    }
    return;
  }
  h->ipAddress.store(address, std::memory_order_relaxed);
  // A stored host is taken as it is; the host rules follow (ApplyLoadedHostRules).
  h->interval = interval;
  h->timeout = timeout;
  h->byHostName.store(byHostName, std::memory_order_relaxed);
  h->resolveToName = resolveToName;
  h->notifyDown = notifyDown;
  h->notifyUp = notifyUp;
  // A host name that is an IPv6 address is probed there at once (the extension may
  // say that it was given as an address).
  Ip6Address literal;
  if (byHostName != 0 && ParseIpv6Address(hostName, literal)) {
    h->SetIpv6Address(literal);
    h->family.store(kFamilyIpv6, std::memory_order_release);
  }
  h->SetHostName(std::move(hostName));
  // The short layout lacks the rest: a new record's values stay.
  if (!full) return;
  h->packetSize = packetSize;
  h->mailGroupId = r.U16();
  h->highPriority = r.U16();
  h->options = r.U32();
  for (uint32_t& v : h->reserved) v = r.U32();
  for (std::string& t : h->reservedText) r.String(&t);
}

// The settings that an image did not carry and that keep a value other than their
// default, by the names --get shows them: "" when there are none.
std::string KeptSettingsNote(const Settings& s, bool lacksV21, bool lacksExtension) {
  const Settings d;
  std::string list;
  const auto add = [&](const char* name, const std::string& value) {
    list += (list.empty() ? "" : ", ") + std::string(name) + "=" + value;
  };
  if (lacksV21) {
    if (s.repeatDownMail != d.repeatDownMail) add("repeatDownMail", std::to_string(s.repeatDownMail));
    if (s.repeatMailInterval != d.repeatMailInterval) add("repeatMailInterval", std::to_string(s.repeatMailInterval));
    if (s.startupOptions != d.startupOptions) add("startupOptions", std::to_string(s.startupOptions));
    if (s.highPriorityMail != d.highPriorityMail) add("highPriorityMail", std::to_string(s.highPriorityMail));
    if (s.logOptions != d.logOptions) add("logOptions", std::to_string(s.logOptions));
    if (s.senderName != d.senderName) add("senderName", s.senderName);
  }
  if (lacksExtension) {
    if (s.smtpSecurity != d.smtpSecurity) {
      const char* name = SmtpSecurityName(s.smtpSecurity);
      add("smtpSecurity", name != nullptr ? name : std::to_string(s.smtpSecurity));
    }
    if (s.smtpCaFile != d.smtpCaFile) add("smtpCaFile", s.smtpCaFile);
  }
  if (list.empty()) return list;
  return "the file does not carry these settings; they keep their current values: " + list;
}

void CopyRecipients(const Settings& from, Settings& to) {
  to.mailAddressCount = from.mailAddressCount;
  to.mailAddresses = from.mailAddresses;
  to.mailGroupIds = from.mailGroupIds;
}

}  // namespace

bool VersionOfTag(const std::string& tag, ImageVersion* version) {
  for (const TagEntry& t : kTags) {
    if (tag == t.text) {
      *version = t.version;
      return true;
    }
  }
  return false;
}

int64_t WriteConfigImage(uint8_t* buffer, size_t capacity) {
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  Settings& s = *currentSettings;
  s.legacyMailCount = 0;
  ImageWriter w(buffer, capacity);
  w.String("KALVENV26");
  WriteNotifySettings(w, s);
  WriteV21Settings(w, s);
  WriteRecipientTable(w, s);
  HostGroup* group = hostGroups[kGroup];
  w.U16(group != nullptr ? group->capacity : kHostCapacity);
  // The saved order is the order of the rows the user sees.
  uint32_t n = std::min<uint32_t>(ListedHostCount(), 0xFFFF);
  w.U16(static_cast<uint16_t>(n));
  uint32_t written = 0;
  std::vector<HostExtension> extended;  // only the hosts that use the extension's fields
  std::vector<HostAddressing> addressing;
  ForEachListedHost([&](uint32_t, const HostRecord& h) {
    if (written >= n) return;
    const uint8_t preference = h.addressPreference.load(std::memory_order_relaxed);
    if (ByIpv6Address(h)) {
      addressing.push_back({written, true, kPreferIpv4});
    } else if (h.byHostName.load(std::memory_order_relaxed) != 0 && preference != kPreferIpv4) {
      addressing.push_back({written, false, preference});
    }
    WriteHost(w, h);
    if (h.alerting.rttLimitMs != 0 || !h.alerting.parent.empty())
      extended.push_back({written, h.alerting.rttLimitMs, h.alerting.parent});
    ++written;
  });
  WriteConfigExtension(w, s, extended, &addressing);
  if (w.overflowed()) return kConfigTooLarge;
  configImageLength = static_cast<uint32_t>(w.size());
  return static_cast<int64_t>(w.size());
}

ConfigResult ParseConfigImage(const uint8_t* data, size_t size, Settings& settings, Settings& recipients,
                              bool clearHosts, ExtensionUse use, std::vector<std::string>* warnings) {
  std::vector<std::string> said;
  ImageReader r(data, size);
  std::string tag;
  ImageVersion version;
  if (!r.String(&tag) || !VersionOfTag(tag, &version)) return kConfigUnknownTag;

  // First pass: everything into copies, the hosts only checked.
  auto tempSettings = std::make_unique<Settings>(settings);
  std::unique_ptr<Settings> tempOwnRecipients;
  Settings* tempRecipients = tempSettings.get();
  if (&recipients != &settings) {
    tempOwnRecipients = std::make_unique<Settings>();
    CopyRecipients(recipients, *tempOwnRecipients);
    tempRecipients = tempOwnRecipients.get();
  }
  ReadNotifySettings(r, *tempSettings, *tempRecipients);
  if (version != ImageVersion::kV1) ReadV21Settings(r, *tempSettings);
  if (version == ImageVersion::kV26 && !ReadRecipientTable(r, *tempRecipients)) return kConfigDamaged;
  r.U16();  // the writer's table capacity; ours is fixed
  uint32_t n = r.U16();
  if (!r.ok()) return kConfigDamaged;

  // Only the records that will find a slot are read; a full table drops the rest
  // unread, damaged or not.
  HostGroup* group = hostGroups[kGroup];
  uint32_t room = 0;
  if (group != nullptr) {
    uint32_t rowsInUse = clearHosts ? 0 : std::min<uint32_t>(RowCount, RowToSlot.size());
    uint32_t freeSlots = clearHosts ? group->capacity : static_cast<uint32_t>(FreeSlots(kGroup));
    room = std::min<uint32_t>(freeSlots, static_cast<uint32_t>(RowToSlot.size()) - rowsInUse);
  }
  uint32_t toRead = std::min(n, room);
  bool full = version == ImageVersion::kV25 || version == ImageVersion::kV26;
  size_t hostsAt = r.offset();
  std::vector<HostExtension> extended;
  for (uint32_t i = 0; i < toRead && r.ok(); ++i) ReadHost(r, full, nullptr);
  if (!r.ok()) return kConfigDamaged;

  std::vector<HostAddressing> addressing;
  const bool readExtension = use == ExtensionUse::kAll;
  if (use != ExtensionUse::kNone) {
    // The extension follows the last record, also the records a full table drops. Where
    // those cannot be walked, nothing after them can be found either.
    for (uint32_t i = toRead; i < n && r.ok(); ++i) ReadHost(r, full, nullptr);
    ExtensionRead extension = ExtensionRead::kAbsent;
    bool namesSettings = false;
    // For the hosts' fields alone, the extension's settings go to a record that is dropped.
    Settings dropped;
    Settings& extensionSettings = readExtension ? *tempSettings : dropped;
    if (r.ok())
      extension = ReadConfigExtension(data + r.offset(), size - r.offset(), extensionSettings, &extended, &addressing,
                                      &namesSettings);
    // The fixed layout is whole: what follows it cannot refuse the image.
    if (extension == ExtensionRead::kDamaged) {
      said.emplace_back(readExtension ? kExtensionUnreadable : kExtensionHostFieldsUnreadable);
      ResetExtensionSettings(extensionSettings);
    }
    // A file without the extension does not say how its mail was protected: the current
    // protection stays, so that importing an older file never turns TLS off.
    if (readExtension) {
      std::string kept = KeptSettingsNote(
          *tempSettings, version == ImageVersion::kV1,
          extension == ExtensionRead::kAbsent || (extension == ExtensionRead::kRead && !namesSettings));
      if (!kept.empty()) said.push_back(std::move(kept));
    }
  }
  // The settings and recipients that go into force follow the entry rules.
  ApplyLoadedSettingRules(*tempSettings, readExtension, tempRecipients == tempSettings.get(), &said);
  if (tempRecipients != tempSettings.get()) ApplyLoadedSettingRules(*tempRecipients, false, true, &said);

  // Commit: the image is sound as far as it is read.
  if (&recipients != &settings) CopyRecipients(*tempRecipients, recipients);
  settings = std::move(*tempSettings);
  if (clearHosts) ClearHosts(kGroup);
  ImageReader hosts(data + hostsAt, size - hostsAt);
  std::vector<HostRecord*> added;
  for (uint32_t i = 0; i < toRead; ++i) {
    HostRecord* h = AppendHost();
    if (h == nullptr) break;
    ReadHost(hosts, full, h);
    for (const HostAddressing& a : addressing) {
      if (a.index != i) continue;
      if (a.ipv6Address && h->IsIpv6()) {
        // Given by IPv6 address: the name in the record was only the address text.
        h->byHostName.store(0, std::memory_order_relaxed);
        h->SetHostName(std::string());
      } else if (!a.ipv6Address && a.preference < kAddressPreferenceCount) {
        h->addressPreference.store(a.preference, std::memory_order_relaxed);
      }
    }
    ApplyLoadedHostRules(*h, &said);
    added.push_back(h);
  }
  if (!extended.empty()) {
    for (const HostExtension& e : extended) {
      if (e.index >= added.size()) continue;  // a host the full table dropped
      added[e.index]->alerting.rttLimitMs = e.rttLimitMs;
      added[e.index]->alerting.parent = e.parent;
    }
    DropBrokenParents(&said);
  }
  if (warnings != nullptr) warnings->insert(warnings->end(), said.begin(), said.end());
  return kConfigOk;
}

ConfigResult LoadStartupImage(const std::function<void(const std::string&)>& openEventLog,
                              std::vector<std::string>* warnings) {
  if (configImageLength > kConfigImageSize) return kConfigTooLong;
  if (!currentSettings) currentSettings = std::make_unique<Settings>();
  ConfigResult r = ParseConfigImage(configImage.data(), configImageLength, *currentSettings, *currentSettings, true,
                                    ExtensionUse::kAll, warnings);
  if (r != kConfigOk) return r;
  if (!currentSettings->logFileName.empty() && openEventLog) openEventLog(currentSettings->logFileName);
  return kConfigOk;
}

bool FindPasswordField(const uint8_t* data, size_t size, size_t* begin, size_t* end, std::string* password) {
  ImageReader r(data, size);
  std::string tag;
  ImageVersion version;
  if (!r.String(&tag) || !VersionOfTag(tag, &version)) return false;
  Settings scratch;
  ReadNotifySettingsBeforePassword(r, scratch);
  if (!r.ok()) return false;
  *begin = r.offset();
  if (!r.String(password)) return false;
  *end = r.offset();
  return true;
}

}  // namespace hw
