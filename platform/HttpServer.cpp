#include "platform/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace hw {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  bool writing = false;
  std::string in;
  std::string out;
  size_t sent = 0;
  std::unique_ptr<HttpBody> source;
  bool chunked = false;
  bool finished = false;  // nothing more to produce once out is sent
};

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

HttpResponse Plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

void Begin(Connection& c, HttpResponse r, uint32_t deadlineMs) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  head += "Content-Type: " + r.contentType + "\r\n";
  if (!r.contentEncoding.empty()) head += "Content-Encoding: " + r.contentEncoding + "\r\n";
  if (r.status == 405) head += "Allow: GET\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n";
  if (r.source) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
    c.source = std::move(r.source);
    c.chunked = true;
  } else {
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    head += r.body;
    c.finished = true;
  }
  c.in.clear();
  c.in.shrink_to_fit();
  c.out = std::move(head);
  c.sent = 0;
  c.writing = true;
  c.deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
}

// Refills the output from the body's source once the last piece has gone.
void Refill(Connection& c) {
  c.out.clear();
  c.sent = 0;
  std::string piece;
  bool more = c.source->Next(&piece);
  if (!piece.empty()) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    c.out.append(size).append(piece).append("\r\n");
  }
  if (!more) {
    c.out.append("0\r\n\r\n");
    c.source.reset();
    c.finished = true;
  }
}

}  // namespace

int ParseHttpHead(const std::string& head, HttpRequest* request) {
  size_t lineEnd = head.find('\n');
  std::string first = Trim(head.substr(0, lineEnd));
  size_t a = first.find(' ');
  size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
  if (b == std::string::npos || first.compare(b + 1, 7, "HTTP/1.") != 0) return 400;
  request->method = first.substr(0, a);
  request->target = first.substr(a + 1, b - a - 1);
  size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 1;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value = Trim(line.substr(colon + 1));
    if (name == "accept") {
      request->accept = value;
    } else if (name == "accept-encoding") {
      request->acceptEncoding = value;
    } else if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
      return 400;  // nothing here takes a body; one is refused rather than read
    }
  }
  return request->method == "GET" ? 0 : 405;
}

bool ParseListenAddress(const std::string& text, std::string* address, uint16_t* port, std::string* error) {
  size_t colon = text.rfind(':');
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (colon == std::string::npos || colon == 0) return fail("\"" + text + "\" is no ADDRESS:PORT");
  std::string host = text.substr(0, colon);
  std::string portText = text.substr(colon + 1);
  if (portText.empty() || portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
    return fail("the port of \"" + text + "\" must be a number 0 to 65535");
  unsigned long p = std::stoul(portText);
  if (p > 65535) return fail("the port of \"" + text + "\" must be a number 0 to 65535");
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1)
    return fail("\"" + host + "\" is no IPv4 or IPv6 address");
  *address = host;
  *port = static_cast<uint16_t>(p);
  return true;
}

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits) : handler_(std::move(handler)), limits_(limits) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& listen, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!ParseListenAddress(listen, &host, &port, error)) return false;
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    len = sizeof *s4;
  } else {
    family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    len = sizeof *s6;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
    if (error) *error = "cannot listen on " + listen + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("cannot make the server's wake-up pipe: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(family == AF_INET ? s4->sin_port : s6->sin6_port);
  listenFd_ = fd;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_[1], &b, 1);
  thread_.join();
  close(listenFd_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
}

void HttpServer::Run() {
  std::vector<Connection> conns;
  conns.reserve(limits_.maxConnections);
  std::vector<pollfd> fds;
  auto drop = [&](size_t i) {
    close(conns[i].fd);
    conns.erase(conns.begin() + static_cast<long>(i));
    open_ = conns.size();
  };
  char buffer[4096];
  while (!stop_) {
    fds.clear();
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    for (const Connection& c : conns) {
      fds.push_back({c.fd, static_cast<short>(c.writing ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    if (poll(fds.data(), fds.size(), std::max(wait, 0)) < 0 && errno != EINTR) break;
    if (stop_) break;
    if ((fds[1].revents & POLLIN) != 0) {
      for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (conns.size() >= limits_.maxConnections) {
          // Full: the newcomer gets nothing, the connections being served keep their turn.
          close(fd);
          ++refused_;
          continue;
        }
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(limits_.requestDeadlineMs);
        conns.push_back(std::move(c));
        fds.push_back({fd, 0, 0});  // not polled this round
        open_ = conns.size();
      }
    }
    now = Clock::now();
    for (size_t i = conns.size(); i-- > 0;) {
      Connection& c = conns[i];
      short revents = fds[2 + i].revents;
      if (now >= c.deadline) {
        drop(i);  // too slow a request, or a reader that does not take the answer
        continue;
      }
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && !(revents & (POLLIN | POLLOUT))) {
        drop(i);
        continue;
      }
      if (!c.writing && (revents & POLLIN) != 0) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          drop(i);
          continue;
        }
        c.in.append(buffer, static_cast<size_t>(n));
        size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) end = c.in.find("\n\n");
        if (end == std::string::npos) {
          if (c.in.size() >= limits_.maxRequestBytes)
            Begin(c, Plain(413, "request too large\n"), limits_.responseDeadlineMs);
          continue;
        }
        if (end > limits_.maxRequestBytes) {
          Begin(c, Plain(413, "request too large\n"), limits_.responseDeadlineMs);
          continue;
        }
        HttpRequest request;
        if (int refused = ParseHttpHead(c.in.substr(0, end), &request); refused != 0) {
          Begin(c, Plain(refused, refused == 405 ? "only GET is served\n" : "bad request\n"),
                limits_.responseDeadlineMs);
          continue;
        }
        Begin(c, handler_(request), limits_.responseDeadlineMs);
        continue;
      }
      if (c.writing && (revents & POLLOUT) != 0) {
        if (c.sent == c.out.size() && !c.finished) Refill(c);
        while (c.sent < c.out.size()) {
          ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
          if (n < 0) break;
          c.sent += static_cast<size_t>(n);
        }
        if (c.sent < c.out.size() && errno != EAGAIN && errno != EINTR) {
          drop(i);
          continue;
        }
        if (c.sent == c.out.size() && c.finished) {
          shutdown(c.fd, SHUT_WR);
          drop(i);
        }
      }
    }
  }
  for (Connection& c : conns) close(c.fd);
  conns.clear();
  open_ = 0;
}

}  // namespace hw
