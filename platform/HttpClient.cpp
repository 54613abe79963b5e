#include "platform/HttpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace hw {
namespace {

constexpr size_t kMaxAnswerBytes = 64 * 1024;

// Clamped at 0 because poll takes a negative time-out as "wait for ever"; a deadline already past
// makes poll look once and return.
int Remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// A hang-up or error counts as ready too: the socket call that follows then reports what happened.
// False means the time ran out or poll itself failed.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd, events, 0};
  int n = poll(&p, 1, Remaining(deadline));
  return n == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool ParseHttpUrl(const std::string& text, HttpUrl* url, std::string* error) {
  const std::string scheme = "http://";
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (text.compare(0, scheme.size(), scheme) != 0) return fail("\"" + text + "\" is no http:// URL");
  std::string rest = text.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url->path = slash == std::string::npos ? "/" : rest.substr(slash);
  while (url->path.size() > 1 && url->path.back() == '/') url->path.pop_back();
  if (url->path == "/") url->path.clear();
  size_t colon = authority.rfind(':');
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return fail("\"" + text + "\" has an unclosed [");
    url->host = authority.substr(1, close - 1);
    colon = authority.size() > close + 1 && authority[close + 1] == ':' ? close + 1 : std::string::npos;
  } else {
    url->host = authority.substr(0, colon);
  }
  url->port = 80;
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // At most five digits are let through before stoul, so the conversion cannot overflow; 99999
    // still converts and then fails the range test.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoul(port) == 0 ||
        std::stoul(port) > 65535)
      return fail("the port of \"" + text + "\" must be 1 to 65535");
    url->port = static_cast<uint16_t>(std::stoul(port));
  }
  if (url->host.empty()) return fail("\"" + text + "\" names no host");
  // Host and path go unescaped into the request line and the Host header, where a space or line
  // break would change the request's structure.
  for (char c : url->host + url->path)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
      return fail("\"" + text + "\" holds a space or control byte");
  return true;
}

int HttpPost(const HttpUrl& url, const std::string& path, const std::string& contentType, const std::string& body,
             uint32_t timeoutMs, std::string* error) {
  // One deadline covers connecting, sending and receiving together, so several slow steps cannot
  // each use up the whole time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  if (int rc = getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return fail(url.host + ": " + gai_strerror(rc));
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    return fail(std::string("socket: ") + std::strerror(errno));
  }
  int rc = connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  std::string where = url.host + ":" + port;
  if (rc != 0 && errno != EINPROGRESS) {
    std::string why = std::strerror(errno);
    close(fd);
    return fail("cannot connect to " + where + ": " + why);
  }
  if (rc != 0) {
    // Writability only says that the non-blocking connect has ended; SO_ERROR says whether it
    // succeeded. It stays 0 on a time-out, which picks the message below.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (!WaitFor(fd, POLLOUT, deadline) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      close(fd);
      return fail("cannot connect to " + where + ": " + (soError != 0 ? std::strerror(soError) : "timed out"));
    }
  }
  std::string request = "POST " + url.path + path + " HTTP/1.1\r\nHost: " + where + "\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd, POLLOUT, deadline)) break;
    } else {
      break;
    }
  }
  if (sent < request.size()) {
    close(fd);
    return fail("sending to " + where + " failed or timed out");
  }
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n") == std::string::npos && answer.size() < kMaxAnswerBytes) {
    if (!WaitFor(fd, POLLIN, deadline)) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // "HTTP/1.1 200 OK": the status is all that is needed.
  if (answer.size() < 12 || answer.compare(0, 7, "HTTP/1.") != 0) return fail(where + " gave no HTTP answer");
  // "HTTP/1.1 " is 9 characters, so for "HTTP/1.1 200 OK" atoi starts at "200 OK" and stops at the
  // space, giving 200.
  return std::atoi(answer.c_str() + 9);
}

}  // namespace hw
