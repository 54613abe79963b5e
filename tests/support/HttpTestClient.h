#pragma once
// A blocking HTTP client for the tests of the metrics endpoint, on loopback only: one
// request, the whole answer until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace hw::test {

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{20, 0};  // a broken server fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline std::string ReadAll(int fd) {
  std::string out;
  char b[65536];
  for (;;) {
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, static_cast<size_t>(n));
  }
  return out;
}

// Sends `request` as it is and returns the whole answer ("" when none came).
inline std::string Exchange(uint16_t port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = ReadAll(fd);
  close(fd);
  return answer;
}

inline std::string Get(uint16_t port, const std::string& path, const std::string& headers = "") {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n");
}

// The body of an answer, with a chunked body put together again.
inline std::string BodyOf(const std::string& answer) {
  size_t head = answer.find("\r\n\r\n");
  if (head == std::string::npos) return "";
  std::string body = answer.substr(head + 4);
  if (answer.substr(0, head).find("Transfer-Encoding: chunked") == std::string::npos) return body;
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t line = body.find("\r\n", at);
    if (line == std::string::npos) return out;
    size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    if (size == 0) return out;
    out.append(body, line + 2, size);
    at = line + 2 + size + 2;
  }
}

}  // namespace hw::test
