/*
 * Turns typed entries and address ranges into host records, and holds the text forms of addresses
 * and address preferences that go with them. The functions that add hosts check texts and
 * addresses first and only then take a record from AddHost, so a refused entry leaves the list as
 * it was. After that they write the user's fields and the address, and report numbers that had to
 * be changed to fit the rules. Loaded hosts take a separate path, which corrects the packet size
 * but keeps odd texts with a warning.
 */
#include "core/HostEntry.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/HostGroup.h"
#include "core/LineText.h"
#include "platform/Resolver.h"

namespace hw {

const char* HostEntryMessage(int result) {
  switch (result) {
    case kEntryOk:
      return "";
    case kEntryBadHostName:
      return "error hostname !";
    case kEntryBadAddress:
      return "error ip address !";
    case kEntryAddFailed:
      return "add ip error !";
    case kEntryTooMany:
      return "Too many ip address !";
    case kEntryBadName:
      return "The name must be one line of UTF-8 text, without line breaks, other control characters or direction "
             "overrides";
    case kEntryBadDescription:
      return "The description must not hold control characters other than line breaks and tabs";
  }
  return "unknown error";
}

bool ParseDottedAddress(const std::string& text, uint32_t& networkOrder) {
  uint32_t parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    uint32_t v = 0;
    size_t digits = 0;
    // A leading zero is refused: the C library reads "010" as 8.
    if (text[pos] == '0' && pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9') return false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      v = v * 10 + static_cast<uint32_t>(text[pos] - '0');
      // The check runs at each digit, so v stays small however long the run of digits is: "256"
      // stops at its third digit.
      if (++digits > 3 || v > 255) return false;
      ++pos;
    }
    parts[i] = v;
    if (i < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  uint32_t host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
  if (host == 0xFFFFFFFFu) return false;
  networkOrder = htonl(host);
  return true;
}

std::string DottedAddress(uint32_t networkOrder) {
  uint32_t h = ntohl(networkOrder);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
  return text;
}

bool ParseIpv6Address(const std::string& text, Ip6Address& address) {
  Ip6Address a;
  // The text is parsed into a local first, so address stays unchanged when it is malformed or the
  // all-zero address.
  if (!ParseIpv6(text, a) || a.IsZero()) return false;
  address = a;
  return true;
}

std::string Ipv6AddressText(const Ip6Address& address) { return Ipv6Text(address); }

std::string HostAddressText(const HostRecord& host) {
  // A host by name whose IPv6 address is not known yet shows what an IPv4 one shows.
  if (host.IsIpv6() && !host.Ipv6Address().IsZero()) return Ipv6Text(host.Ipv6Address());
  return DottedAddress(host.ipAddress.load(std::memory_order_relaxed));
}

const char* AddressPreferenceText(uint8_t preference) {
  switch (preference) {
    case kPreferIpv6:
      return "IPv6 first";
    case kIpv4Only:
      return "IPv4 only";
    case kIpv6Only:
      return "IPv6 only";
    default:
      return "IPv4 first";
  }
}

// Compares against AddressPreferenceText for each value, so the two directions cannot drift apart.
// The match is exact, including case, and preference is left alone when nothing matches.
bool ParseAddressPreference(const std::string& text, uint8_t& preference) {
  for (uint8_t p = 0; p < kAddressPreferenceCount; ++p) {
    if (text == AddressPreferenceText(p)) {
      preference = p;
      return true;
    }
  }
  return false;
}

// Returns whether IPv6 is to be used; *any tells whether the preference allows an address that was
// found. With only an IPv4 address, "IPv6 first" gives false with *any true, while "IPv6 only"
// gives false with *any false. Callers need *any to tell IPv4 from no usable address.
bool ChooseIpv6(uint8_t preference, bool v4Found, bool v6Found, bool* any) {
  bool v6 = false, found = false;
  switch (preference) {
    case kPreferIpv6:
      v6 = v6Found;
      found = v4Found || v6Found;
      break;
    case kIpv4Only:
      found = v4Found;
      break;
    case kIpv6Only:
      v6 = found = v6Found;
      break;
    // An unknown preference is treated as IPv4 first, as in AddressPreferenceText and
    // WriteUserFields.
    default:
      v6 = !v4Found && v6Found;
      found = v4Found || v6Found;
      break;
  }
  if (any != nullptr) *any = found;
  return found && v6;
}

std::string HostLabel(const HostRecord& host) {
  std::string label = "host ";
  if (!host.name.empty()) label += "\"" + EscapeControls(host.name) + "\" ";
  const bool byName = host.byHostName.load(std::memory_order_relaxed) != 0;
  return label + "(" + EscapeControls(byName ? host.HostName() : HostAddressText(host)) + ")";
}

namespace {

// A text that the C library reads as an address (inet_aton, as the resolver does
// before it looks a name up), in any of its forms.
bool ResolverReadsAsAddress(const std::string& text) {
  in_addr a{};
  return inet_aton(text.c_str(), &a) != 0;
}

void Warn(std::vector<std::string>* warnings, std::string line) {
  if (warnings != nullptr) warnings->push_back(std::move(line));
}

// "host ...: packet size 3 is out of range (12 to 65500); 12 is used"
std::string RuledLine(const std::string& label, const char* what, uint32_t value, uint32_t min, uint32_t max,
                      uint32_t ruled) {
  // A max of UINT32_MAX means there is no upper limit, so the line reads "at least" and the
  // minimum instead of a range.
  std::string range =
      max == UINT32_MAX ? "at least " + std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
  return label + ": " + what + " " + std::to_string(value) + " is out of range (" + range + "); " +
         std::to_string(ruled) + " is used";
}

}  // namespace

// Changes only the packet size. Texts that typed entry would refuse are kept as loaded, each with
// its own warning, so no user data is lost.
void ApplyLoadedHostRules(HostRecord& host, std::vector<std::string>* warnings) {
  const uint32_t size = host.packetSize.load();
  if (RuledPacketSize(size) != size) {
    host.packetSize = RuledPacketSize(size);
    Warn(warnings,
         RuledLine(HostLabel(host), "packet size", size, kMinPacketSize, kMaxPacketSize, RuledPacketSize(size)));
  }
  const auto kept = [&](const char* what) {
    Warn(warnings, HostLabel(host) + ": its " + what +
                       " holds characters that cannot stand on a line; it is kept and shown escaped");
  };
  if (!IsHostText(host.name)) kept("name");
  if (host.byHostName.load() != 0 && !IsHostText(host.HostName())) kept("host name");
  if (!IsHostDescription(host.description)) kept("description");
}

namespace {

// The interval and packet size rules of typed entry, with their warning lines.
void RuleEntryNumbers(const HostRecord& host, const HostEntry& e, std::vector<std::string>* warnings) {
  // This only reports; WriteUserFields stores the same ruled values. The label is taken from the
  // record, so its name and address must already be set when this is called.
  if (RuledInterval(e.interval) != e.interval)
    Warn(warnings,
         RuledLine(HostLabel(host), "interval", e.interval, kMinIntervalMs, UINT32_MAX, RuledInterval(e.interval)));
  if (RuledPacketSize(e.packetSize) != e.packetSize)
    Warn(warnings, RuledLine(HostLabel(host), "packet size", e.packetSize, kMinPacketSize, kMaxPacketSize,
                             RuledPacketSize(e.packetSize)));
}

// Leaves the address, family and host name to the caller, because each way of adding hosts sets
// them differently. Numbers outside the rules are replaced without a word here; RuleEntryNumbers
// gives the warnings.
void WriteUserFields(HostRecord& host, const HostEntry& e) {
  host.name = e.name;
  host.description = e.description;
  host.interval = RuledInterval(e.interval);
  host.mailGroupId = e.mailGroupId;
  host.timeout = e.timeout;
  host.packetSize = RuledPacketSize(e.packetSize);
  host.resolveToName = e.resolveToName;
  host.notifyDown = e.notifyDown;
  host.notifyUp = e.notifyUp;
  host.highPriority = e.highPriority;
  host.addressPreference.store(e.addressPreference < kAddressPreferenceCount ? e.addressPreference
                                                                             : uint8_t{kPreferIpv4});
}

// The name and description stand in list cells, log lines and mail texts.
int CheckTexts(const HostEntry& e) {
  if (!IsHostText(e.name)) return kEntryBadName;
  if (!IsHostDescription(e.description)) return kEntryBadDescription;
  return kEntryOk;
}

}  // namespace

int ApplyHostEntry(int group, const HostEntry& entry, const NameLookup& lookup, HostRecord* host, HostRecord** out,
                   std::vector<std::string>* warnings) {
  // All checks come before the first write, so a refused edit leaves an existing host untouched
  // and a refused new entry takes no slot.
  if (int r = CheckTexts(entry); r != kEntryOk) return r;
  uint32_t address = 0;
  // An IPv6 destination: an address typed as such, or a host name that is an IPv6
  // address, or (for a name whose setting puts IPv6 first or alone) the name resolver's
  // to find.
  bool ipv6 = false;
  Ip6Address address6;
  if (entry.byHostName) {
    // The name is cut to the same length here and at SetHostName below, so the text that is
    // checked and looked up is the one stored.
    std::string text = entry.hostName.substr(0, kMaxHostNameBytes);
    // No resolver knows a name with control characters; it must not reach a lookup.
    if (!IsHostText(text)) return kEntryBadHostName;
    // Only four decimal numbers are an address. The resolver's older forms ("1.2.3" is
    // 1.2.0.3, "0x7f000001", a trailing blank) would reach another host than the one
    // the user sees written.
    if (ParseIpv6Address(text, address6)) {
      ipv6 = true;
    } else if (!ParseDottedAddress(text, address)) {
      if (ResolverReadsAsAddress(text)) return kEntryBadAddress;
      // The lookup is the check that the name exists, for the families its setting
      // allows: a name with only an IPv6 address is an IPv6 host unless it is to be
      // IPv4 alone, and one with only an IPv4 address the other way round.
      const NameAnswer found = lookup ? lookup(text) : NameAnswer();
      address = found.ipv4;
      uint32_t again = 0;
      if (address != 0 && !ParseDottedAddress(DottedAddress(address), again)) address = 0;
      bool any = false;
      ipv6 = ChooseIpv6(entry.addressPreference, address != 0, !found.ipv6.IsZero(), &any);
      if (!any) return kEntryBadHostName;
      if (ipv6) {
        address6 = found.ipv6;
        address = 0;
      }
    }
  } else if (entry.ipv6) {
    if (entry.ipv6Address.IsZero()) return kEntryBadAddress;
    ipv6 = true;
    address6 = entry.ipv6Address;
  } else if (entry.ipAddress == 0 || entry.ipAddress == 0xFFFFFFFFu) {
    return kEntryBadAddress;
  } else {
    address = entry.ipAddress;
  }
  // A null host means a new entry, otherwise the given record is edited in place. Nothing after
  // this point can refuse the entry.
  if (host == nullptr) {
    host = AddHost(group);
    if (host == nullptr) return kEntryAddFailed;
  }
  WriteUserFields(*host, entry);
  if (ipv6) {
    // The address is written before the family is released as IPv6, so a thread that sees the new
    // family through an acquire load also sees the address.
    host->SetIpv6Address(address6);
    host->family.store(kFamilyIpv6, std::memory_order_release);
    host->ipAddress.store(0);
  } else {
    host->family.store(kFamilyIpv4, std::memory_order_release);
    host->ipAddress.store(address);
    // Cleared after the family has become IPv4, so that no old IPv6 address stays in a record
    // edited from one family to the other.
    host->SetIpv6Address(Ip6Address{});
  }
  host->byHostName.store(entry.byHostName ? 1 : 0);
  host->SetHostName(entry.byHostName ? entry.hostName.substr(0, kMaxHostNameBytes) : std::string());
  // Called last because the warning lines name the host by the address or host name just stored.
  RuleEntryNumbers(*host, entry, warnings);
  if (out != nullptr) *out = host;
  return kEntryOk;
}

int AddHostRange(int group, uint32_t first, uint32_t last, const HostEntry& entry, int* created,
                 std::vector<std::string>* warnings) {
  if (created != nullptr) *created = 0;
  if (int r = CheckTexts(entry); r != kEntryOk) return r;
  // Differences are taken in host order and 64 bits, so neighbouring addresses differ by 1 and the
  // result can be negative without wrapping.
  int64_t f = ntohl(first), e = ntohl(last);
  int64_t d = e - f;
  if (d == 0) return kEntryBadAddress;
  int64_t count = std::llabs(d) + 1;
  if (count > FreeSlots(group)) return kEntryTooMany;
  uint32_t start = static_cast<uint32_t>(d < 0 ? e : f);
  HostRecord* firstHost = AddHost(group);
  if (firstHost == nullptr) return kEntryAddFailed;
  WriteUserFields(*firstHost, entry);
  firstHost->ipAddress.store(htonl(start));
  // The warnings are given once, for the first host, since the others take over its already ruled
  // numbers.
  RuleEntryNumbers(*firstHost, entry, warnings);
  int made = 1;
  for (int64_t i = 1; i < count; ++i) {
    HostRecord* h = AddHost(group);
    // If records run out midway, the hosts already made stay and the result is still kEntryOk;
    // *created tells how many there are.
    if (h == nullptr) break;
    h->name = firstHost->name;
    h->description = firstHost->description;
    h->interval = firstHost->interval.load();
    h->timeout = firstHost->timeout.load();
    h->resolveToName = firstHost->resolveToName;
    h->notifyDown = firstHost->notifyDown;
    h->notifyUp = firstHost->notifyUp;
    h->mailGroupId = firstHost->mailGroupId;
    h->packetSize = firstHost->packetSize.load();
    h->highPriority = firstHost->highPriority;
    h->ipAddress.store(htonl(start + static_cast<uint32_t>(i)));
    ++made;
  }
  if (created != nullptr) *created = made;
  return kEntryOk;
}

int AddHostRange6(int group, const Ip6Address& first, const Ip6Address& last, const HostEntry& entry, int* created,
                  std::vector<std::string>* warnings) {
  if (created != nullptr) *created = 0;
  if (int r = CheckTexts(entry); r != kEntryOk) return r;
  // Both ends must share the upper 64 bits, so the range can be counted on the lower halves alone.
  if (first.IsZero() || last.IsZero() || first.High() != last.High()) return kEntryBadAddress;
  const uint64_t f = first.Low(), l = last.Low();
  if (f == l) return kEntryBadAddress;
  const uint64_t low = f < l ? f : l;
  const uint64_t span = (f < l ? l - f : f - l);
  // The span is limited before 1 is added: lower halves 0 and 2^64 - 1 would otherwise wrap the
  // count to 0. The largest span let through is 65534, or 65535 hosts, if that many slots are
  // free.
  if (span >= 65535 || static_cast<int64_t>(span) + 1 > FreeSlots(group)) return kEntryTooMany;
  const uint64_t count = span + 1;
  int made = 0;
  HostRecord* firstHost = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    HostRecord* h = AddHost(group);
    if (h == nullptr) {
      // Failing on the first host is an error; a later failure ends the range early and keeps what
      // was made.
      if (made == 0) return kEntryAddFailed;
      break;
    }
    WriteUserFields(*h, entry);
    // Starts from the smaller end, so a range typed backwards gives the same hosts in rising
    // order. low + i stays within the lower half because it never passes the larger end.
    h->SetIpv6Address(Ip6Address::FromHalves(first.High(), low + i));
    h->family.store(kFamilyIpv6, std::memory_order_release);
    if (firstHost == nullptr) {
      firstHost = h;
      RuleEntryNumbers(*h, entry, warnings);
    }
    ++made;
  }
  if (created != nullptr) *created = made;
  return kEntryOk;
}

}  // namespace hw
