#pragma once
// The SMTP client of one alert mail: TCP to the server, HELO (or EHLO and a log-on),
// the messages, QUIT. Every command waits for its whole reply and checks its code;
// there is no pipelining. Used by one thread, for one session.
//
// Security: the plain session as it always was (AUTH LOGIN in the clear), STARTTLS
// after the first EHLO, or TLS from the first byte. Under TLS the server's certificate
// chain and name are always verified; a failure ends the session without a further
// word in the clear, and a server that offers no STARTTLS is left before any
// credential is sent. Under TLS the log-on is AUTH PLAIN when the server offers it,
// else AUTH LOGIN.
//
// Operations return true or false; a false leaves its reason in the thread's last
// mail error (mail/MailError.h) and, for a reply, the server's text in LastResponse.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SmtpSecurity.h"

namespace hw {

class CMailMessage;
class TlsChannel;

class CSmtpSession {
 public:
  static constexpr uint32_t kDefaultReplyTimeoutMs = 18000;
  static constexpr uint32_t kDefaultReplyCheckMs = 8000;
  static constexpr uint32_t kDefaultConnectTimeoutMs = 20000;
  // However the bytes trickle in (each one restarts the silence limit): one reply
  // within 2 minutes, the whole session within 5, so that a peer sending a byte every
  // few seconds cannot hold the only mail worker, and every later alert mail, for hours.
  static constexpr uint32_t kDefaultReplyLimitMs = 120000;
  static constexpr uint32_t kDefaultSessionLimitMs = 300000;
  // After a failure the session is over whatever the server answers: QUIT is said as a
  // courtesy, and its answer is waited for this long at most, silence or trickle.
  static constexpr uint32_t kQuitAfterFailureMs = 3000;

  CSmtpSession();
  // Says QUIT when a session is still open, then closes the socket.
  virtual ~CSmtpSession();
  CSmtpSession(const CSmtpSession&) = delete;
  CSmtpSession& operator=(const CSmtpSession&) = delete;

  // TCP connection, greeting 220, HELO 250 (under STARTTLS: EHLO, STARTTLS, EHLO).
  // After a failure once connected, QUIT has been sent (unless TLS failed) and the
  // socket closed.
  bool Connect(const std::string& server, uint16_t port);
  // TCP connection, greeting 220, EHLO 250, AUTH LOGIN 334, user name 334, password 235
  // (under TLS AUTH PLAIN 235 instead when the server offers it).
  bool ConnectWithLogin(const std::string& server, uint16_t port, const std::string& userName,
                        const std::string& password);
  // Reads one whole reply (all lines of a multi-line one) and checks its code. Bytes
  // that arrived beyond it are kept for the next reply. Fails after replyTimeout ms
  // without data, after replyLimit ms in all or when the session's limit is reached
  // (all three as time-outs), when the server closes the connection, or when a reply
  // line does not fit the 1000-byte reply buffer.
  bool ReadResponse(int expectedCode);
  // MAIL FROM, one RCPT TO per recipient, DATA, header, body, end of data. A failure
  // leaves the session connected; the caller ends it.
  bool SendMailMessage(const CMailMessage& message, uint32_t highPriority);
  // QUIT; true when it was answered with 221. The socket is closed in any case.
  bool Disconnect();

  bool IsConnected() const { return connected; }
  bool IsOpen() const { return socketFd >= 0; }
  const std::string& LastResponse() const { return lastResponse; }
  int LastReplyCode() const { return lastReplyCode; }
  // A short text for the user about the first failure of this session ("535 5.7.8
  // Authentication failed", "Connection refused"); empty when nothing failed.
  const std::string& FailureText() const { return failureText; }

  // Longest silence tolerated while a reply is awaited, and how often the wait looks
  // at the clock; settable so that tests need not wait 18 seconds.
  uint32_t replyTimeout = kDefaultReplyTimeoutMs;
  uint32_t replyCheckInterval = kDefaultReplyCheckMs;
  uint32_t connectTimeout = kDefaultConnectTimeoutMs;
  // The longest wait for one whole reply, and for everything from the connect on: a
  // wait (connect, send, reply) never passes what is left of the session's limit.
  uint32_t replyLimit = kDefaultReplyLimitMs;
  uint32_t sessionLimit = kDefaultSessionLimitMs;
  // Set before Connect or ConnectWithLogin. caFile: a PEM file of certificates
  // trusted besides the system's; empty for the system's alone.
  SmtpSecurity security = SmtpSecurity::kNone;
  std::string caFile;

 private:
  enum class Io { kData, kWait, kClosed, kFailed };
  // One try at moving bytes without waiting: kWait sets the poll events to wait for;
  // kFailed has called Fail.
  Io ReceiveSome(char* buffer, size_t size, size_t* got, short* events);
  Io SendSome(const char* data, size_t size, size_t* sent, short* events);
  // The TLS handshake on the open socket, its waits bounded like a reply's.
  bool StartTls();
  // EHLO, and under STARTTLS the upgrade and the second EHLO.
  bool Introduce();
  // AUTH PLAIN or AUTH LOGIN after EHLO.
  bool LogOn(const std::string& userName, const std::string& password);
  // The end of a session whose TLS failed: nothing more is said, in the clear or not.
  bool AbandonSession();
  bool OpenConnection(const std::string& server, uint16_t port);
  bool SendText(std::string_view text);
  bool SendCommand(std::string_view line, int expectedCode);
  // The end of a failed log-on: QUIT, close, false. Keeps the text of the failure.
  bool FailSession();
  bool QuitSequence();
  void CloseSocket();
  void Fail(int error, std::string text);
  // What is left of sessionLimit (all of it before the connect), in ms.
  uint32_t SessionLeft() const;
  bool FailSessionLimit();

  int socketFd = -1;
  bool connected = false;  // the connection is made; a QUIT is owed to the server
  std::string lastResponse;
  int lastReplyCode = 0;
  std::string pending;    // received bytes not yet taken as a reply
  std::string lastReply;  // the whole text of the last reply read (all its lines)
  std::string serverName;
  std::unique_ptr<TlsChannel> tls;
  std::string failureText;
  bool sessionStarted = false;
  uint32_t sessionStart = 0;  // tick of the connect
};

}  // namespace hw
