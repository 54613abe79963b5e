/*
 * Makes certificates by running openssl as a child, runs a mail server as another child, and plays
 * scripted answers to a single TCP client on a thread. The server child and its parent share a
 * temporary folder: the child's port comes back over a pipe, while delivered messages and the
 * transcript are read from files in that folder. Certificates must be made before a server is
 * started with their paths. The scripted peer's results are plain members written by its thread,
 * so they are to be read only after Finish has joined it.
 */
#include "tests/support/MailTestPeers.h"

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

#include "tests/support/TempDir.h"

extern char** environ;

namespace hw::test {
namespace {

// Limits each single wait for the client, not the whole script: whenever bytes arrive, the next
// poll starts again with the full 30 seconds.
constexpr int kPeerWaitMs = 30000;

}  // namespace

// SIGTERM comes first, followed by up to 100 polls 50 ms apart, about 5 seconds, before SIGKILL.
// Once the loop has reaped the child, the second waitpid returns -1 rather than 0, so no signal
// goes to a pid that may already belong to another process. The folder is removed last, when the
// server can no longer write to it.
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

TestCertificates::~TestCertificates() {
  if (!directory.empty()) std::filesystem::remove_all(directory);
}

bool TestCertificates::Run(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> command = {"/usr/bin/openssl"};
  command.insert(command.end(), args.begin(), args.end());
  // These pointers lead into the strings of command, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = directory + "/openssl.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. The change of folder lets the arguments be bare
  // names such as server.csr, and stderr is duplicated from stdout only after stdout has been
  // opened on the log.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order of the tests matters: child holds a pid to wait for only when the spawn succeeded.
  // The log is opened for appending, so the error text also holds the output of earlier commands.
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "openssl " + args[0] + " failed (is the openssl package installed?): " + ReadFile(log);
    return false;
  }
  return true;
}

bool TestCertificates::Make(std::string* error) {
  char templ[] = "/tmp/hw-certs-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  directory = templ;
  {
    // Each temporary stream is closed at the end of its statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(directory + "/good.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::ofstream(directory + "/other.ext") << "subjectAltName=DNS:mail.example.org\n";
    std::filesystem::create_directory(directory + "/db");
    // Creates an empty file: openssl ca expects its database to exist, even with no entries.
    std::ofstream(directory + "/db/index.txt");
    std::ofstream(directory + "/db/serial") << "1000\n";
    // openssl ca is the one command of OpenSSL 3.0 that sets a validity in the past.
    std::ofstream(directory + "/ca.cnf") << "[ca]\ndefault_ca = test\n"
                                            "[test]\ndatabase = db/index.txt\nserial = db/serial\n"
                                            "new_certs_dir = db\ndefault_md = sha256\npolicy = any\n"
                                            "unique_subject = no\n"
                                            "[any]\ncommonName = supplied\n"
                                            "[server]\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n";
  }
  // The -nodes option leaves the private keys unencrypted, so neither openssl nor the server has
  // to ask for a passphrase.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  const auto selfSigned = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".pem", "-days", "30", "-subj", subject});
    return Run(args, error);
  };
  const auto signedBy = [&](const std::string& ca, const std::string& out, const std::string& ext) {
    return Run({"x509", "-req", "-in", "server.csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                "-out", out, "-days", "30", "-extfile", ext},
               error);
  };
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
  // Both authorities and the request must exist before anything is signed, and the first failure
  // stops the chain with its reason in *error. All four server certificates come from the one
  // server.csr, which is why they share a key. The untrusted one uses good.ext too, so its names
  // are right and only its signer is wrong.
  return selfSigned("ca", "/CN=Hostwarden Test CA") && selfSigned("other-ca", "/CN=Someone Else CA") &&
         Run(request, error) && signedBy("ca", "good.pem", "good.ext") &&
         signedBy("ca", "other-name.pem", "other.ext") && signedBy("other-ca", "untrusted.pem", "good.ext") &&
         Run({"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "server.csr", "-out",
              "expired.pem", "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extensions", "server",
              "-notext"},
             error);
}

std::vector<std::string> SmtpServerProcess::Transcript() const {
  std::istringstream text(ReadFile(directory + "/transcript"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool SmtpServerProcess::Start(const SmtpServerOptions& options, std::string* error) {
  char templ[] = "/tmp/hw-mail-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  directory = templ;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes as
  // its stdout.
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  const std::string script = std::string(HW_SMTP_SERVER_SCRIPT);
  std::vector<std::string> args = {"/usr/bin/python3", script, directory, kUser, kPassword};
  if (options.heloOnly) args.push_back("--helo-only");
  if (options.loginOnly) args.push_back("--login-only");
  if (options.tls != SmtpServerOptions::kPlain) {
    args.insert(args.end(), {options.tls == SmtpServerOptions::kStartTls ? "--starttls" : "--tls", options.certificate,
                             options.key});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that exits early gives end of file on the pipe,
  // and the loop below stops at once instead of running to its deadline.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    // A failed spawn leaves pid unspecified, and the destructor signals any positive value.
    pid = -1;
    *error = "cannot start /usr/bin/python3";
    return false;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The port line may arrive in pieces, so chunks are gathered until a newline. Polling for one
  // second at a time lets the deadline be checked even when nothing arrives.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0) continue;
    char chunk[64];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    line.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  // The text "40123\n" gives 40123; empty or non-numeric text gives 0, which counts as failure.
  // The child may still be running then, and since pid stays set the destructor ends it.
  serverPort = static_cast<uint16_t>(std::atoi(line.c_str()));
  if (serverPort == 0) {
    *error = "aiosmtpd did not report its port (is python3-aiosmtpd installed?)";
    return false;
  }
  return true;
}

// Counts 1.env, 2.env and so on up to the first missing number, so it relies on the server
// numbering without gaps.
int SmtpServerProcess::DeliveredCount() const {
  int count = 0;
  while (std::filesystem::exists(directory + "/" + std::to_string(count + 1) + ".env")) ++count;
  return count;
}

// Only the .env file is waited for; the .eml file is read straight after, so the server must have
// finished it before the .env appears. The envelope holds the sender on its first line and one
// recipient on each further line. On a timeout *message is left untouched.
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

// Port 0 lets the kernel pick a free port, which getsockname then reads back. Listening starts
// before the constructor returns, so a client may connect at once and wait in the backlog until
// the thread accepts it. If any step fails, port() stays 0.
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

// The thread polls and accepts on listenFd, so it is joined before the descriptor is closed.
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
  // Without this, Nagle's algorithm could hold back a small chunk and merge it with the next one,
  // and the client would not see them separately.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::string buffer;
  // One line from the client, or false when it closed or stayed silent too long.
  const auto readLine = [&](std::string* line) {
    for (;;) {
      // Bytes after the first CR LF stay in buffer for the next call: "EHLO a\r\nMAIL" yields
      // "EHLO a" and keeps "MAIL". A client that sends several commands at once therefore loses
      // none.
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
        // Only an orderly close by the client counts; a reset or a timeout leaves sawClose false.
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
      // Lines that do not match are recorded and passed over without an answer. Testing matched
      // first prevents a further read after the match. With expect "MAIL", the line "MAIL
      // FROM:<a>" matches, but not when exact is set.
      while (!matched && (open = readLine(&line))) {
        matched = step.exact ? line == step.expect : line.rfind(step.expect, 0) == 0;
      }
      if (!open) break;
    }
    for (size_t i = 0; i < step.chunks.size(); ++i) {
      if (i > 0) usleep(static_cast<useconds_t>(step.gapMs) * 1000);
      // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE, which
      // would end the whole test process.
      send(fd, step.chunks[i].data(), step.chunks[i].size(), MSG_NOSIGNAL);
    }
    if (step.closeAfter) {
      open = false;
      break;
    }
  }
  std::string line;
  // Keeps recording lines until the client closes, which is how sawClose gets set after a finished
  // script. A step with closeAfter skips this.
  while (open && (open = readLine(&line))) {
  }
  close(fd);
}

}  // namespace hw::test
