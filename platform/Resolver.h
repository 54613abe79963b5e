#pragma once
// The system's resolver, as the engine uses it: forward lookups of host names to their
// first IPv4 address, reverse lookups of an address to its official name, and the
// dotted-address parsing of inet_addr. The lookups block the calling thread; only
// workers call them.
#include <cstdint>
#include <string>

#include "platform/Ip6Address.h"

namespace hw {

// What inet_addr answers for text that is not an address.
inline constexpr uint32_t kInetNone = 0xFFFFFFFF;

// Results of the lookups:
enum ResolveResult : int {
  kResolveOk = 0,         // found; the address or name is set
  kResolveNotFound = -1,  // the resolver answered that the name or address has no entry
  kResolveFailed = -2,    // the lookup itself failed (no answer, system error); see the text
};

// getaddrinfo (AF_INET): the first address of the answer, network byte order. On
// failure error (when given) receives the resolver's own text.
int ResolveName(const std::string& name, uint32_t& address, std::string* error = nullptr);

// getnameinfo with NI_NAMEREQD: the official name of an address (network byte order).
// The name is kept whole, however long the resolver's answer is.
int ResolveAddress(uint32_t address, std::string& name, std::string* error = nullptr);

// inet_pton (AF_INET6): any textual form of an IPv6 address (an IPv4-mapped tail
// included); false for anything else, a zone ("%eth0") or blanks too.
bool ParseIpv6(const std::string& text, Ip6Address& address);
// inet_ntop (AF_INET6): the RFC 5952 text (lower case, the longest zero run as "::").
std::string Ipv6Text(const Ip6Address& address);

// getaddrinfo of every family: the first IPv4 address (v4Found) and the first IPv6
// one (v6Found) of the answer, either or both. kResolveOk when it found one at all.
int ResolveNameBoth(const std::string& name, bool& v4Found, uint32_t& v4, bool& v6Found, Ip6Address& v6,
                    std::string* error = nullptr);

// getnameinfo with NI_NAMEREQD for an IPv6 address.
int ResolveAddress6(const Ip6Address& address, std::string& name, std::string* error = nullptr);

// inet_addr: the address in network byte order, or kInetNone when the text is not a
// dotted address (it also accepts the short and hexadecimal forms inet_addr does).
uint32_t ParseInetAddr(const std::string& text);

}  // namespace hw
