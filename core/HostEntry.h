#pragma once
// Adding and editing hosts as the host dialogs do it, without the dialogs: the checks,
// the defaults and the messages are the same for the windows and the command line.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/HostRecord.h"

namespace hw {

// What the user typed or chose. Numbers are kept as typed; the checks below apply the
// host rules of HostRecord.h (interval and packet size), the rest is taken as typed.
struct HostEntry {
  std::string name;
  std::string description;
  uint16_t mailGroupId = 0;
  uint16_t highPriority = 1;  // the dialogs start from the settings' highPriorityMail
  uint32_t interval = kDefaultIntervalMs;
  uint32_t timeout = kDefaultTimeoutMs;
  uint32_t packetSize = kDefaultPacketSize;
  uint8_t notifyDown = 1;
  uint8_t notifyUp = 1;
  uint8_t resolveToName = 0;
  bool byHostName = false;  // "Hostname:" chosen: hostName holds a name or dotted address
  std::string hostName;
  uint32_t ipAddress = 0;  // "IP Address:" chosen: network byte order
  // "IP Address:" chosen with an IPv6 address (ipAddress is then ignored).
  bool ipv6 = false;
  Ip6Address ipv6Address;
  uint8_t addressPreference = kPreferIpv4;  // a host by name: which of its addresses it takes
};

enum HostEntryResult : int {
  kEntryOk = 0,
  kEntryBadHostName = -1,     // "error hostname !"
  kEntryBadAddress = -2,      // "error ip address !"
  kEntryAddFailed = -3,       // "add ip error !"
  kEntryTooMany = -4,         // "Too many ip address !"
  kEntryBadName = -5,         // the name is not one line of text (IsHostText)
  kEntryBadDescription = -6,  // the description holds a control character (IsHostDescription)
};

// The dialogs' message for a result ("" for kEntryOk).
const char* HostEntryMessage(int result);

// What a name resolves to: its first IPv4 address (network order, 0: none) and its
// first IPv6 address (zero: none). A plain IPv4 address converts to one.
struct NameAnswer {
  NameAnswer(uint32_t v4 = 0) : ipv4(v4) {}  // NOLINT(google-explicit-constructor)
  NameAnswer(uint32_t v4, const Ip6Address& v6) : ipv4(v4), ipv6(v6) {}
  uint32_t ipv4 = 0;
  Ip6Address ipv6;
};
// Resolves a host name; an answer without either address when it fails.
using NameLookup = std::function<NameAnswer(const std::string&)>;

// Parses a dotted IPv4 address: four decimal numbers 0..255 without leading zeros.
// Returns false for anything else (the resolver's older forms "1.2.3", "0x7f000001",
// "010.0.0.1", a trailing blank), and for 255.255.255.255, which inet_addr cannot
// tell from its error value.
bool ParseDottedAddress(const std::string& text, uint32_t& networkOrder);
std::string DottedAddress(uint32_t networkOrder);

// An IPv6 address in any textual form (inet_pton); false for anything else, the
// unspecified address :: and a zone included.
bool ParseIpv6Address(const std::string& text, Ip6Address& address);
// Its RFC 5952 text.
std::string Ipv6AddressText(const Ip6Address& address);
// The address a host's requests go to, as the views show it: dotted for IPv4, RFC 5952
// for IPv6 ("0.0.0.0" while a host by name has none, of either family).
std::string HostAddressText(const HostRecord& host);

// "IPv4 first", "IPv6 first", "IPv4 only", "IPv6 only" (the host setting's texts and
// the command line's values), and back; false for another text.
const char* AddressPreferenceText(uint8_t preference);
bool ParseAddressPreference(const std::string& text, uint8_t& preference);
// Which of a name's addresses a preference takes: true for the IPv6 one. False (and
// *any false) when the preference allows none of those found.
bool ChooseIpv6(uint8_t preference, bool v4Found, bool v6Found, bool* any);

// A host as the warning lines name it: host "name" (address or host name), the texts
// escaped; host (address) when it has no name.
std::string HostLabel(const HostRecord& host);

// The host rules for a loaded host (Import, Import & Append, the store): a packet size
// out of its bounds gets the nearest bound, a name, host name or description that
// breaks its rule is kept (it is written escaped wherever it stands on a line); the
// interval is kept as stored, since the probe passes send no faster than their own
// period. One warning line per change or kept text, naming the host.
void ApplyLoadedHostRules(HostRecord& host, std::vector<std::string>* warnings);

// The host dialog's Add (host null) or Update (host given): checks the name and the
// description (kEntryBadName, kEntryBadDescription) and the destination, creates the
// host in the group when adding, and writes every user field. Nothing is changed on a
// refusal. On success *out is the host added or edited. An interval below
// kMinIntervalMs and a packet size out of its bounds get the rule's nearest value,
// with a line naming the host in warnings (when given).
int ApplyHostEntry(int group, const HostEntry& entry, const NameLookup& lookup, HostRecord* host,
                   HostRecord** out = nullptr, std::vector<std::string>* warnings = nullptr);

// The range dialog's Add: one host for every address from first to last (network
// order, either order), lowest first, after the same checks of name and description.
// created receives the number of hosts made; warnings as ApplyHostEntry, once for the
// range.
int AddHostRange(int group, uint32_t first, uint32_t last, const HostEntry& entry, int* created,
                 std::vector<std::string>* warnings = nullptr);

// The range dialog's Add for IPv6: every address from first to last (either order),
// lowest first. Both must lie in one /64 (else kEntryBadAddress) and the range hold
// at most 65535 addresses and no more than the free slots (else kEntryTooMany); a
// range of one address is refused as for IPv4. Nothing is added on a refusal.
int AddHostRange6(int group, const Ip6Address& first, const Ip6Address& last, const HostEntry& entry, int* created,
                  std::vector<std::string>* warnings = nullptr);

}  // namespace hw
