#pragma once
// The extension of the configuration image: settings that the fixed "KALVENV26"
// layout has no field for, after its last host record, where readers of the fixed
// layout ignore whatever follows.
//
// Layout: the tag as a string ("KALVENEXT"), a u32 length L, then L bytes of named
// values, each a name and a value, both strings; the value of smtpSecurity is its name
// ("starttls"). Later settings join as further names; a reader skips names it does not
// know. Bytes after the L bytes are ignored as well, so that more can follow one day.
//
// webPassword travels in its stored form (a salted hash), never as the password.
//
// The extension is written only when one of its settings differs from its default, so
// a configuration that uses none of them is byte for byte what it always was.
//
// Hosts' fields that the fixed host record has no room for are named values too,
// "host.N.NAME" with N the host's place among the image's host records (0 the first),
// written only for the hosts that use them: "host.N.rttLimitMs" (decimal ms) and
// "host.N.parent" (the parent's address or host name).
// IPv6 hosts: the fixed layout's host record holds only an IPv4 address, so a host
// given by IPv6 address stands there as a host by name whose name is the address
// text; "hostAddressing" names those hosts by their index in the image's host list,
// and the hosts by name whose address preference is not "IPv4 first": entries
// "INDEX=address" or "INDEX=IPv6 first" (the preference's text), joined by ";".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/ImageFormat.h"
#include "core/Settings.h"

namespace hw {

inline constexpr const char* kConfigExtensionTag = "KALVENEXT";

enum class ExtensionRead {
  kAbsent,   // the bytes do not begin like an extension: nothing read, nothing changed
  kRead,     // the settings it names are in the record; the others have their defaults
  kDamaged,  // it begins like an extension but is cut off, has a length that does not
             // fit, a name twice or an unknown security mode: the record is unchanged
};

// The extension's fields of one host, by its place among the image's host records.
struct HostExtension {
  uint32_t index = 0;
  uint32_t rttLimitMs = 0;
  std::string parent;
};

// One host's entry in hostAddressing.
struct HostAddressing {
  uint32_t index = 0;        // in the image's host list
  bool ipv6Address = false;  // given by IPv6 address (the record's host name is its text)
  uint8_t preference = 0;    // AddressPreference, for a host by name
};
std::string HostAddressingText(const std::vector<HostAddressing>& hosts);
// False for a text that is not a list of such entries (an index twice included).
bool ParseHostAddressing(const std::string& text, std::vector<HostAddressing>* hosts);

// Appends the extension for s and the hosts' fields and addressing (only those not at
// their defaults), or nothing when all its settings have their defaults and no host
// needs an entry. An extension written for the hosts alone names no setting.
void WriteConfigExtension(ImageWriter& w, const Settings& s, std::span<const HostExtension> hosts = {},
                          const std::vector<HostAddressing>* addressing = nullptr);

// Reads an extension from the front of data (the bytes after the last host record).
// Bytes that begin with any part of the tag's string field count as an extension, so
// a cut-off one is damaged, never mistaken for stray bytes. The hosts' fields go to
// hosts and their addressing to addressing (when given); a damaged extension leaves
// them empty. An extension written for the hosts alone names no setting and changes
// none; *namesSettings (when given) says whether it named any.
ExtensionRead ReadConfigExtension(const uint8_t* data, size_t size, Settings& s,
                                  std::vector<HostExtension>* hosts = nullptr,
                                  std::vector<HostAddressing>* addressing = nullptr, bool* namesSettings = nullptr);

// Sets the extension's settings to their defaults, as the warning about an extension
// that cannot be read says.
void ResetExtensionSettings(Settings& s);

}  // namespace hw
