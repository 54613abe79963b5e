/*
 * Turns host names into addresses and addresses into names through the system's blocking resolver,
 * and converts addresses to and from text. The lookups share one pattern: fill a hint or socket
 * address, make the call, and pass a failure to Classify, which picks the result code and the
 * error text. They keep no state of their own between calls, and an address or name is written
 * only when one was found.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace hw {

namespace {

// Must run right after the failed call, because EAI_SYSTEM means that the reason is in errno,
// which later calls may change. EAI_NONAME and EAI_NODATA are answers and give kResolveNotFound; a
// temporary failure such as EAI_AGAIN gives kResolveFailed.
int Classify(int gaiCode, std::string* error) {
  if (error != nullptr) {
    *error = gaiCode == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gaiCode);
  }
  return gaiCode == EAI_NONAME || gaiCode == EAI_NODATA ? kResolveNotFound : kResolveFailed;
}

}  // namespace

int ResolveName(const std::string& name, uint32_t& address, std::string* error) {
  // getaddrinfo reads up to the first NUL, so a name with one inside would be looked up as its
  // shorter front part.
  if (name.empty() || name.find('\0') != std::string::npos) {
    if (error != nullptr) *error = "empty or malformed host name";
    return kResolveNotFound;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return Classify(rc, error);
  int result = kResolveNotFound;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      // Copied out rather than read through a cast pointer, which keeps clear of alignment and
      // aliasing rules.
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      address = sin.sin_addr.s_addr;
      result = kResolveOk;
      break;
    }
  }
  freeaddrinfo(list);
  if (result != kResolveOk && error != nullptr) *error = "no IPv4 address";
  return result;
}

int ResolveAddress(uint32_t address, std::string& name, std::string* error) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  // Without NI_NAMEREQD an address that has no name would succeed with its own digits as the name.
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return Classify(rc, error);
  name.assign(host);
  return kResolveOk;
}

bool ParseIpv6(const std::string& text, Ip6Address& address) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string::npos) return false;
  in6_addr a{};
  // inet_pton answers 0 for text that is no address and -1 for an error, so only 1 counts; address
  // keeps its old value otherwise.
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  std::memcpy(address.bytes.data(), &a, 16);
  return true;
}

std::string Ipv6Text(const Ip6Address& address) {
  in6_addr a{};
  std::memcpy(&a, address.bytes.data(), 16);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr) return "::";
  return text;
}

int ResolveNameBoth(const std::string& name, bool& v4Found, uint32_t& v4, bool& v6Found, Ip6Address& v6,
                    std::string* error) {
  // Cleared before the first return, so that the flags are valid after a failure too; v4 and v6
  // mean something only when their flag is true.
  v4Found = v6Found = false;
  if (name.empty() || name.find('\0') != std::string::npos) {
    if (error != nullptr) *error = "empty or malformed host name";
    return kResolveNotFound;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) return Classify(rc, error);
  // Walks on after the first match, since the other family may come later; the flags keep later
  // addresses of a family from replacing its first.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (!v4Found && ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      v4 = sin.sin_addr.s_addr;
      v4Found = true;
    } else if (!v6Found && ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6;
      std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
      std::memcpy(v6.bytes.data(), &sin6.sin6_addr, 16);
      v6Found = true;
    }
  }
  freeaddrinfo(list);
  if (!v4Found && !v6Found) {
    if (error != nullptr) *error = "no address";
    return kResolveNotFound;
  }
  return kResolveOk;
}

int ResolveAddress6(const Ip6Address& address, std::string& name, std::string* error) {
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  std::memcpy(&sin6.sin6_addr, address.bytes.data(), 16);
  char host[NI_MAXHOST];
  int rc =
      getnameinfo(reinterpret_cast<const sockaddr*>(&sin6), sizeof sin6, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return Classify(rc, error);
  name.assign(host);
  return kResolveOk;
}

uint32_t ParseInetAddr(const std::string& text) {
  // inet_addr stops at an embedded NUL; such a text is no address.
  if (text.find('\0') != std::string::npos) return kInetNone;
  return inet_addr(text.c_str());
}

}  // namespace hw
