#include "tests/mail/MailTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace hw::test {
namespace {

constexpr int kPeerWaitMs = 30000;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SmtpServerProcess::~SmtpServerProcess() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (!directory.empty()) std::filesystem::remove_all(directory);
}

bool SmtpServerProcess::Start(bool heloOnly, std::string* error) {
  char templ[] = "/tmp/hw-mail-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  directory = templ;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  const std::string script = std::string(HW_MAIL_TEST_DIR) + "/smtp_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", script, directory, kUser, kPassword};
  if (heloOnly) args.push_back("--helo-only");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid = -1;
    *error = "cannot start /usr/bin/python3";
    return false;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0) continue;
    char chunk[64];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  serverPort = static_cast<uint16_t>(std::atoi(line.c_str()));
  if (serverPort == 0) {
    *error = "aiosmtpd did not report its port (is python3-aiosmtpd installed?)";
    return false;
  }
  return true;
}

int SmtpServerProcess::DeliveredCount() const {
  int count = 0;
  while (std::filesystem::exists(directory + "/" + std::to_string(count + 1) + ".env")) ++count;
  return count;
}

bool SmtpServerProcess::WaitForMessage(int count, Delivered* message) {
  const std::filesystem::path base = directory + "/" + std::to_string(count);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(base.string() + ".env")) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20 * 1000);
  }
  std::istringstream envelope(ReadFile(base.string() + ".env"));
  std::getline(envelope, message->sender);
  message->recipients.clear();
  for (std::string line; std::getline(envelope, line);) message->recipients.push_back(line);
  message->content = ReadFile(base.string() + ".eml");
  return true;
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) {
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd >= 0 && bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listenFd, 4) == 0 && getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    listenPort = ntohs(address.sin_port);
  }
  thread = std::thread([this, script = std::move(script)]() mutable { Run(std::move(script)); });
}

ScriptedPeer::~ScriptedPeer() {
  Finish();
  if (listenFd >= 0) close(listenFd);
}

void ScriptedPeer::Finish() {
  if (thread.joinable()) thread.join();
}

void ScriptedPeer::Run(std::vector<PeerStep> script) {
  pollfd waitAccept{listenFd, POLLIN, 0};
  if (listenFd < 0 || poll(&waitAccept, 1, kPeerWaitMs) <= 0) return;
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  sawClient = true;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::string buffer;
  // One line from the client, or false when it closed or stayed silent too long.
  const auto readLine = [&](std::string* line) {
    for (;;) {
      const size_t end = buffer.find("\r\n");
      if (end != std::string::npos) {
        *line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        received.push_back(*line);
        return true;
      }
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, kPeerWaitMs) <= 0) return false;
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        sawClose = n == 0;
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
  };

  bool open = true;
  for (const PeerStep& step : script) {
    if (!step.expect.empty()) {
      std::string line;
      bool matched = false;
      while (!matched && (open = readLine(&line))) {
        matched = step.exact ? line == step.expect : line.rfind(step.expect, 0) == 0;
      }
      if (!open) break;
    }
    for (size_t i = 0; i < step.chunks.size(); ++i) {
      if (i > 0) usleep(static_cast<useconds_t>(step.gapMs) * 1000);
      send(fd, step.chunks[i].data(), step.chunks[i].size(), MSG_NOSIGNAL);
    }
    if (step.closeAfter) {
      open = false;
      break;
    }
  }
  std::string line;
  while (open && (open = readLine(&line))) {
  }
  close(fd);
}

}  // namespace hw::test
