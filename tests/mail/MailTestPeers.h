#pragma once
// The two SMTP peers of the mail tests, both on loopback: a real aiosmtpd server in a
// child process, and a scripted peer of our own for faults a real server never shows.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hw::test {

// aiosmtpd (tests/mail/smtp_server.py under Debian's /usr/bin/python3), accepting
// AUTH LOGIN for kUser / kPassword and recording every delivered message.
class SmtpServerProcess {
 public:
  static constexpr const char* kUser = "monitor";
  static constexpr const char* kPassword = "s3cret pass";

  struct Delivered {
    std::string sender;
    std::vector<std::string> recipients;
    std::string content;  // the message as received after DATA, dots already removed
  };

  ~SmtpServerProcess();
  // Starts the server and waits (up to 30 s) for its port. False with a reason.
  bool Start(bool heloOnly, std::string* error);
  uint16_t port() const { return serverPort; }
  // Waits up to 30 s for the count-th delivered message (1-based).
  bool WaitForMessage(int count, Delivered* message);
  int DeliveredCount() const;

 private:
  pid_t pid = -1;
  uint16_t serverPort = 0;
  std::string directory;
};

// One step of a scripted peer: first wait for a line from the client that begins with
// expect (or equals it, when exact), unless expect is empty; then send each chunk as
// its own packet, gapMs apart, so that the client sees them arrive separately.
struct PeerStep {
  std::string expect;
  std::vector<std::string> chunks;
  bool exact = false;
  bool closeAfter = false;  // hang up after the chunks, ending the script
  int gapMs = 50;
};

// A TCP peer on 127.0.0.1 that plays a script to one client, records every line the
// client sends (without CR LF), and after the script reads until the client closes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<PeerStep> script);
  ~ScriptedPeer();
  uint16_t port() const { return listenPort; }
  // Waits for the peer's thread (bounded: it gives up after 30 s without the client).
  void Finish();
  // Valid after Finish.
  const std::vector<std::string>& lines() const { return received; }
  bool clientClosed() const { return sawClose; }
  bool accepted() const { return sawClient; }

 private:
  void Run(std::vector<PeerStep> script);

  int listenFd = -1;
  uint16_t listenPort = 0;
  std::thread thread;
  std::vector<std::string> received;
  bool sawClose = false;
  bool sawClient = false;
};

}  // namespace hw::test
