#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace hw {

namespace {

int Classify(int gaiCode, std::string* error) {
  if (error != nullptr) {
    *error = gaiCode == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gaiCode);
  }
  return gaiCode == EAI_NONAME || gaiCode == EAI_NODATA ? kResolveNotFound : kResolveFailed;
}

}  // namespace

int ResolveName(const std::string& name, uint32_t& address, std::string* error) {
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
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD);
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
