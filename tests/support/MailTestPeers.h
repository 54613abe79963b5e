#pragma once
// The two SMTP peers of the mail tests, both on loopback: a real aiosmtpd server in a
// child process, and a scripted peer of our own for faults a real server never shows;
// and the certificates a TLS test needs, made with the openssl command.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hw::test {

// A test certificate authority and server certificates, in a temporary folder of
// their own that goes with the object. Every server certificate has the key
// serverKey(); "good" is for localhost and 127.0.0.1, signed by the CA.
class TestCertificates {
 public:
  ~TestCertificates();
  // Makes the CA and the four certificates. False with a reason (the openssl command
  // missing or failing).
  bool Make(std::string* error);
  std::string caFile() const { return directory + "/ca.pem"; }
  std::string serverKey() const { return directory + "/server.key"; }
  std::string good() const { return directory + "/good.pem"; }
  std::string otherName() const { return directory + "/other-name.pem"; }  // mail.example.org
  std::string expired() const { return directory + "/expired.pem"; }       // January 2020
  std::string untrusted() const { return directory + "/untrusted.pem"; }   // another CA's
  const std::string& folder() const { return directory; }

 private:
  bool Run(const std::vector<std::string>& args, std::string* error);
  std::string directory;
};

// How SmtpServerProcess runs: the plain server of every mail test by default.
struct SmtpServerOptions {
  enum Tls { kPlain, kStartTls, kImplicitTls };
  bool heloOnly = false;   // refuses EHLO, like an old server
  bool loginOnly = false;  // offers AUTH LOGIN alone
  Tls tls = kPlain;
  std::string certificate;  // PEM, for kStartTls and kImplicitTls
  std::string key;
};

// aiosmtpd (tests/support/smtp_server.py under Debian's /usr/bin/python3), accepting
// AUTH LOGIN and AUTH PLAIN for kUser / kPassword, recording every delivered message
// and the client's command lines.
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
  bool Start(bool heloOnly, std::string* error) {
    SmtpServerOptions options;
    options.heloOnly = heloOnly;
    return Start(options, error);
  }
  bool Start(const SmtpServerOptions& options, std::string* error);
  uint16_t port() const { return serverPort; }
  // Waits up to 30 s for the count-th delivered message (1-based).
  bool WaitForMessage(int count, Delivered* message);
  int DeliveredCount() const;
  // The command lines clients sent, oldest first (DATA's content not included).
  std::vector<std::string> Transcript() const;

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
