/*
 * Asks another running instance a question over a Unix stream socket and collects the reply. The
 * request is sent whole, then the reply is read until the other side closes the connection, which
 * is what marks its end. Each way out after the socket is opened closes it, and the result code
 * tells a missing instance from a failed exchange.
 */
#include "engine/InstanceSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/InstanceLock.h"

namespace hw {

namespace {

// The whole host table of 65535 hosts stays far below this.
constexpr size_t kAnswerLimit = 64u << 20;

// Lets a failing path set the message and return its code in one statement; error may be null.
int Fail(int code, std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return code;
}

}  // namespace

std::string InstanceSocketPath(const std::string& lockDir) {
  return (lockDir.empty() ? InstanceLock::DefaultDir() : lockDir) + "/hostwarden.socket";
}

int AskRunningInstance(const std::string& socketPath, std::string_view request, std::string* answer, std::string* error,
                       int timeoutMs) {
  answer->clear();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused too, so that a zero byte from the initialisation
  // remains to end it.
  if (socketPath.size() >= sizeof address.sun_path) {
    return Fail(kAskFailed, error, "the socket path " + socketPath + " is too long");
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(kAskFailed, error, std::string("no local socket: ") + std::strerror(errno));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(fd);
    // No socket file, or one left by an instance that ended: nobody listens.
    if (err == ENOENT || err == ECONNREFUSED) return Fail(kNoInstance, error, socketPath + ": " + std::strerror(err));
    return Fail(kAskFailed, error, socketPath + ": " + std::strerror(err));
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error here; without it
    // SIGPIPE could end the process. One send may take only part of the request, hence the loop.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      return Fail(kAskFailed, error, "the request cannot be sent: " + std::string(std::strerror(err)));
    }
    sent += static_cast<size_t>(n);
  }
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts anew for each wait, so a long answer may take longer in total as long as
    // parts keep arriving.
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      close(fd);
      return Fail(kAskFailed, error, "the running instance did not answer within " + std::to_string(timeoutMs) + " ms");
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(kAskFailed, error, "the answer cannot be read: " + std::string(std::strerror(err)));
    }
    if (n == 0) break;
    answer->append(buf, static_cast<size_t>(n));
    // Checked after each part, so memory use stays within one buffer of the limit; the partial
    // answer is then discarded.
    if (answer->size() > kAnswerLimit) {
      close(fd);
      answer->clear();
      return Fail(kAskFailed, error, "the answer is too long");
    }
  }
  close(fd);
  return kAnswered;
}

}  // namespace hw
