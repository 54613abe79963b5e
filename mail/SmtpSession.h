#pragma once
// The SMTP client of one alert mail: TCP to the server, HELO (or EHLO and AUTH
// LOGIN), the messages, QUIT. Every command waits for its whole reply and checks its
// code; there is no pipelining and no TLS. Used by one thread, for one session.
//
// Operations return true or false; a false leaves its reason in the thread's last
// mail error (mail/MailError.h) and, for a reply, the server's text in LastResponse.
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

class CMailMessage;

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

  CSmtpSession() = default;
  // Says QUIT when a session is still open, then closes the socket.
  virtual ~CSmtpSession();
  CSmtpSession(const CSmtpSession&) = delete;
  CSmtpSession& operator=(const CSmtpSession&) = delete;

  // TCP connection, greeting 220, HELO 250. After a failure once connected, QUIT has
  // been sent and the socket closed.
  bool Connect(const std::string& server, uint16_t port);
  // TCP connection, greeting 220, EHLO 250, AUTH LOGIN 334, user name 334, password 235.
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

 private:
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
  std::string pending;  // received bytes not yet taken as a reply
  std::string failureText;
  bool sessionStarted = false;
  uint32_t sessionStart = 0;  // tick of the connect
};

}  // namespace hw
