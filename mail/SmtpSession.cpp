/*
 * Holds one SMTP dialogue over a TCP socket, in the clear or through TLS. OpenConnection connects
 * and reads the greeting, HELO or Introduce and LogOn follow, SendMailMessage hands over the mail,
 * and QuitSequence ends the session. Commands leave through SendText, and ReadResponse cuts
 * replies out of the bytes gathered in pending; below them SendSome and ReceiveSome choose between
 * tls and the bare socket. Failures go through Fail, which keeps the first text and the latest
 * number. Connect or ConnectWithLogin must succeed before SendMailMessage is called, and the
 * destructor closes what Disconnect has not.
 */
#include "mail/SmtpSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "mail/Base64Codec.h"
#include "mail/LocalHostName.h"
#include "mail/MailError.h"
#include "mail/MailMessage.h"
#include "mail/SmtpReply.h"
#include "mail/TlsChannel.h"
#include "platform/Tick.h"

namespace hw {
namespace {

// The reply's lines on one line, for a message to the user.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Dropping CR and turning LF into one blank makes "250-a\r\n250 b" read "250-a 250 b".
    if (c == '\r') continue;
    out.push_back(c == '\n' ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Envelope addresses go between angle brackets on a command line; one that could end
// the brackets or the line would change the command itself.
bool IsEnvelopeAddress(std::string_view address) { return address.find_first_of("<>\r\n") == std::string_view::npos; }

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char above 0x7F may have, hence the
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// What an EHLO reply offers: its lines after the first are the extensions, each a
// keyword and its parameters ("250-AUTH LOGIN PLAIN", "250 STARTTLS"; older servers
// write "AUTH=LOGIN").
struct Extensions {
  bool startTls = false;
  // LOGIN has no flag, as LogOn falls back to it whether or not the server lists it.
  bool authPlain = false;
};

// Expects the reply as ReadResponse stores it in lastReply: CR LF between the lines, none after
// the last. Keywords and mechanisms are compared in upper case, so "starttls" counts too.
Extensions ParseExtensions(const std::string& reply) {
  Extensions found;
  std::istringstream lines(reply);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line is the server's greeting, so a word in it is no offer. The length test also
    // protects substr(4), which throws on a line of fewer than 4 characters.
    if (first || line.size() < 4) {
      first = false;
      continue;
    }
    std::istringstream words(Upper(std::string_view(line).substr(4)));
    std::string keyword;
    words >> keyword;
    if (keyword == "STARTTLS") found.startTls = true;
    std::string mechanism;
    if (keyword.rfind("AUTH=", 0) == 0) mechanism = keyword.substr(5);
    if (keyword == "AUTH" || keyword.rfind("AUTH=", 0) == 0) {
      // For "AUTH LOGIN PLAIN" the first pass sees an empty mechanism and the next ones read LOGIN
      // and PLAIN. For "AUTH=PLAIN LOGIN" the first pass checks the PLAIN cut from the keyword,
      // which a plain while loop would overwrite unread.
      do {
        if (mechanism == "PLAIN") found.authPlain = true;
      } while (words >> mechanism);
    }
  }
  return found;
}

}  // namespace

CSmtpSession::CSmtpSession() = default;

// After Disconnect this finds connected false and the socket closed, so it sends nothing.
// Otherwise it says QUIT and may wait for the answer.
CSmtpSession::~CSmtpSession() { QuitSequence(); }

// The number is replaced by every later failure, the text is not: the first cause stays readable
// when the QUIT after it fails as well. A non-empty failureText also tells QuitSequence that the
// session has failed.
void CSmtpSession::Fail(int error, std::string text) {
  SetMailLastError(error);
  if (failureText.empty()) failureText = std::move(text);
}

// Milliseconds left for the whole session, the full limit before OpenConnection starts the clock.
// The result stops at 0 because the unsigned difference would wrap: with a limit of 60000, 59000
// spent leaves 1000 and 61000 leaves 0.
uint32_t CSmtpSession::SessionLeft() const {
  if (!sessionStarted) return sessionLimit;
  const uint32_t spent = TickElapsed(sessionStart, GetTickCount());
  return spent < sessionLimit ? sessionLimit - spent : 0;
}

bool CSmtpSession::FailSessionLimit() {
  Fail(kMailErrTimedOut, "the mail session timed out: longer than " + std::to_string(sessionLimit) + " ms in all");
  return false;
}

// The channel works on socketFd, so it goes before the descriptor is closed. Clearing pending
// keeps bytes of this connection from passing for a reply on another. A second call does no harm.
void CSmtpSession::CloseSocket() {
  tls.reset();
  if (socketFd >= 0) close(socketFd);
  socketFd = -1;
  pending.clear();
}

// Ends a session whose TLS start went wrong. With connected false no QUIT follows, since the
// stream may be in the middle of a handshake. Returns false so that a caller can return it
// directly.
bool CSmtpSession::AbandonSession() {
  connected = false;
  CloseSocket();
  return false;
}

bool CSmtpSession::StartTls() {
  // The channel stays local until the handshake is done: tls decides how bytes travel, so it must
  // not be set for a session that is not yet protected.
  auto channel = std::make_unique<TlsChannel>();
  if (!channel->Start(socketFd, serverName, caFile)) {
    Fail(kMailErrTls, channel->error());
    return false;
  }
  // The handshake as a whole has the silence limit of one reply.
  const Tick start = GetTickCount();
  for (;;) {
    const TlsChannel::Status status = channel->Handshake();
    if (status == TlsChannel::kDone) break;
    if (status != TlsChannel::kWantRead && status != TlsChannel::kWantWrite) {
      Fail(kMailErrTls, channel->error());
      return false;
    }
    // Time counts from the start of the handshake and is not renewed by progress, unlike the
    // silence limit in ReadResponse.
    const uint32_t spent = TickElapsed(start, GetTickCount());
    if (spent >= replyTimeout) {
      Fail(kMailErrTimedOut, "no TLS handshake within " + std::to_string(replyTimeout) + " ms");
      return false;
    }
    const uint32_t left = SessionLeft();
    if (left == 0) return FailSessionLimit();
    // At least 1 ms, since a check interval of 0 would make poll return at once and the loop spin.
    const uint32_t wait = std::max<uint32_t>(1, std::min({replyCheckInterval, replyTimeout - spent, left}));
    pollfd ready{socketFd, static_cast<short>(status == TlsChannel::kWantRead ? POLLIN : POLLOUT), 0};
    if (poll(&ready, 1, static_cast<int>(wait)) < 0 && errno != EINTR) {
      Fail(errno, std::string("poll: ") + std::strerror(errno));
      return false;
    }
  }
  tls = std::move(channel);
  return true;
}

// Makes one attempt without blocking. kData sets got, kWait sets events to what poll must wait
// for, and kFailed has already called Fail; kClosed is left for the caller to report. Under TLS
// even a read may have to wait for the socket to become writable.
CSmtpSession::Io CSmtpSession::ReceiveSome(char* buffer, size_t size, size_t* got, short* events) {
  if (tls != nullptr) {
    switch (tls->Read(buffer, size, got)) {
      case TlsChannel::kDone:
        return Io::kData;
      case TlsChannel::kWantRead:
        *events = POLLIN;
        return Io::kWait;
      case TlsChannel::kWantWrite:
        *events = POLLOUT;
        return Io::kWait;
      case TlsChannel::kClosed:
        return Io::kClosed;
      case TlsChannel::kFailed:
        break;
    }
    Fail(kMailErrTls, tls->error());
    return Io::kFailed;
  }
  for (;;) {
    const ssize_t received = recv(socketFd, buffer, size, MSG_DONTWAIT);
    if (received > 0) {
      *got = static_cast<size_t>(received);
      return Io::kData;
    }
    if (received == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *events = POLLIN;
      return Io::kWait;
    }
    Fail(errno, std::string("recv: ") + std::strerror(errno));
    return Io::kFailed;
  }
}

// Counterpart of ReceiveSome: sent may be less than size, and after kWait the caller offers the
// same bytes again. A channel closed by the peer counts as a failure here, because the data can no
// longer be delivered.
CSmtpSession::Io CSmtpSession::SendSome(const char* data, size_t size, size_t* sent, short* events) {
  if (tls != nullptr) {
    switch (tls->Write(data, size, sent)) {
      case TlsChannel::kDone:
        return Io::kData;
      case TlsChannel::kWantRead:
        *events = POLLIN;
        return Io::kWait;
      case TlsChannel::kWantWrite:
        *events = POLLOUT;
        return Io::kWait;
      case TlsChannel::kClosed:
      case TlsChannel::kFailed:
        break;
    }
    Fail(kMailErrTls, tls->error());
    return Io::kFailed;
  }
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // could end the whole process.
    const ssize_t n = send(socketFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent = static_cast<size_t>(n);
      return Io::kData;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno, std::string("send: ") + std::strerror(errno));
      return Io::kFailed;
    }
    *events = POLLOUT;
    return Io::kWait;
  }
}

// Failures before connected is set leave the socket open for the destructor, which then closes it
// without a QUIT. Later ones close it here.
bool CSmtpSession::OpenConnection(const std::string& server, uint16_t port) {
  // Non-blocking from the start, so that connect, send and receive all wait in poll
  // with a bound: the mail worker must never hang on a dead server.
  sessionStarted = true;
  sessionStart = GetTickCount();
  serverName = server;
  socketFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socketFd < 0) {
    Fail(errno, std::string("socket: ") + std::strerror(errno));
    return false;
  }
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast of ai_addr to sockaddr_in below valid. The first
  // address found is the one tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (server.empty() || getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    if (found != nullptr) freeaddrinfo(found);
    Fail(kMailErrNameUnresolved, "the server name cannot be resolved");
    return false;
  }
  // Copied, because freeaddrinfo releases the list it points into. The lookup names no service, so
  // the port is filled in afterwards.
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(port);

  if (connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      Fail(errno, std::string("connect: ") + std::strerror(errno));
      return false;
    }
    pollfd wait{socketFd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&wait, 1, static_cast<int>(std::min(connectTimeout, SessionLeft())));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      if (SessionLeft() == 0) return FailSessionLimit();
      Fail(kMailErrTimedOut, "connect: no answer from the server");
      return false;
    }
    // A writable socket only shows that the attempt has ended; SO_ERROR tells whether it succeeded
    // or was, for example, refused.
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0)
      error = errno;
    else if (getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
    if (error != 0) {
      Fail(error, std::string("connect: ") + std::strerror(error));
      return false;
    }
  }
  connected = true;
  // In kTls mode the handshake precedes the 220 greeting, which is then read through the channel.
  // In kStartTls mode the greeting and the first EHLO are still in the clear.
  if (security == SmtpSecurity::kTls && !StartTls()) return AbandonSession();
  if (!ReadResponse(220)) return FailSession();
  return true;
}

// On success lastReply holds the latest EHLO reply, which LogOn reads for the mechanisms; no other
// command may come between the two.
bool CSmtpSession::Introduce() {
  const std::string ehlo = "EHLO " + LocalHostName() + "\r\n";
  if (!SendCommand(ehlo, 250)) return false;
  if (security != SmtpSecurity::kStartTls) return true;
  if (!ParseExtensions(lastReply).startTls) {
    Fail(kMailErrTls, "the server offers no STARTTLS: the session ends before the log-on");
    return false;
  }
  if (!SendCommand("STARTTLS\r\n", 220)) return false;
  // Bytes that came after the 220 were sent before the handshake, in the clear, by
  // whoever sits on the path: nothing of them may pass for a reply of the TLS session.
  if (!pending.empty()) {
    Fail(kMailErrTls, "the server sent more than its STARTTLS reply before the TLS handshake");
    AbandonSession();
    return false;
  }
  if (!StartTls()) {
    AbandonSession();
    return false;
  }
  // What the server offered in the clear may have been changed on the way: ask again.
  return SendCommand(ehlo, 250);
}

// Uses AUTH PLAIN when the session runs over TLS and the server offers it, AUTH LOGIN in every
// other case.
bool CSmtpSession::LogOn(const std::string& userName, const std::string& password) {
  CBase64Codec codec;
  if (tls != nullptr && ParseExtensions(lastReply).authPlain) {
    std::string credentials;
    credentials.reserve(userName.size() + password.size() + 2);
    // PLAIN sends an empty identity, the user and the password with a NUL between them: user "a"
    // and password "b" become the bytes 00 61 00 62, sent as "AUTH PLAIN AGEAYg==".
    credentials.push_back('\0');
    credentials += userName;
    credentials.push_back('\0');
    credentials += password;
    const bool accepted = SendCommand("AUTH PLAIN " + codec.Base64Encode(credentials) + "\r\n", 235);
    std::fill(credentials.begin(), credentials.end(), '\0');
    return accepted;
  }
  if (!SendCommand("AUTH LOGIN\r\n", 334)) return false;
  // The 334 prompts are not decoded: the user name always comes first, then the password.
  if (!SendCommand(codec.Base64Encode(userName) + "\r\n", 334)) return false;
  return SendCommand(codec.Base64Encode(password) + "\r\n", 235);
}

bool CSmtpSession::Connect(const std::string& server, uint16_t port) {
  if (!OpenConnection(server, port)) return false;
  // STARTTLS is an extension of EHLO; HELO knows none.
  const bool introduced =
      security == SmtpSecurity::kStartTls ? Introduce() : SendCommand("HELO " + LocalHostName() + "\r\n", 250);
  // A closed socket means that Introduce has already abandoned the session, so no QUIT is left to
  // say.
  if (!introduced) return socketFd >= 0 ? FailSession() : false;
  return true;
}

bool CSmtpSession::ConnectWithLogin(const std::string& server, uint16_t port, const std::string& userName,
                                    const std::string& password) {
  if (!OpenConnection(server, port)) return false;
  if (!Introduce()) return socketFd >= 0 ? FailSession() : false;
  if (!LogOn(userName, password)) return FailSession();
  return true;
}

// Sends all of text or fails. replyTimeout bounds each wait for room, not the text as a whole, so
// a slow server that keeps taking data is not cut off by it.
bool CSmtpSession::SendText(std::string_view text) {
  if (socketFd < 0) {
    Fail(EBADF, "not connected");
    return false;
  }
  // One send may take only part of a long body; the rest follows as the socket drains.
  while (!text.empty()) {
    size_t sent = 0;
    short events = POLLOUT;
    const Io io = SendSome(text.data(), text.size(), &sent, &events);
    if (io == Io::kData) {
      text.remove_prefix(sent);
      continue;
    }
    // SendSome has already recorded the reason.
    if (io != Io::kWait) return false;
    pollfd wait{socketFd, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::min(replyTimeout, SessionLeft())));
    if (ready == 0) {
      // poll also returns 0 when the session's time ran out first, so the two causes are told
      // apart here.
      if (SessionLeft() == 0) return FailSessionLimit();
      Fail(kMailErrTimedOut, "the server takes no more data");
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      Fail(errno, std::string("poll: ") + std::strerror(errno));
      return false;
    }
  }
  return true;
}

// The line must bring its own CR LF. Nothing is read when sending fails.
bool CSmtpSession::SendCommand(std::string_view line, int expectedCode) {
  return SendText(line) && ReadResponse(expectedCode);
}

// Takes one reply from the front of pending and leaves any bytes after it for the next call. On
// failure lastResponse holds what had arrived; lastReply and lastReplyCode change with every
// complete reply, expected or not.
bool CSmtpSession::ReadResponse(int expectedCode) {
  const Tick start = GetTickCount();
  Tick lastData = start;
  for (;;) {
    const SmtpReplyScan scan = ScanSmtpReply(pending);
    if (scan.status == SmtpReplyStatus::kComplete) {
      // The final CR LF is left out of the text but erased with the reply: "250 OK\r\n" has length
      // 8 and gives 6 characters.
      std::string text = pending.substr(0, scan.length - 2);
      pending.erase(0, scan.length);
      lastReplyCode = scan.code;
      lastReply = text;
      if (scan.code != expectedCode) {
        Fail(kMailErrWrongReply, OneLine(text));
        lastResponse = std::move(text);
        return false;
      }
      return true;
    }
    if (scan.status == SmtpReplyStatus::kTooLong) {
      lastResponse = pending.substr(0, kSmtpReplyLineLimit);
      pending.clear();
      Fail(kMailErrReplyTooLong, "reply longer than " + std::to_string(kSmtpReplyLineLimit) + " bytes");
      return false;
    }
    if (socketFd < 0) {
      lastResponse = pending;
      Fail(EBADF, "not connected");
      return false;
    }

    // Silence counts from the last bytes received; the wait never outlasts the limit,
    // and never one check interval.
    const Tick now = GetTickCount();
    const uint32_t silent = TickElapsed(lastData, now);
    if (silent >= replyTimeout) {
      lastResponse = pending;
      Fail(kMailErrTimedOut, "no reply within " + std::to_string(replyTimeout) + " ms" +
                                 (pending.empty() ? "" : ": " + OneLine(pending)));
      return false;
    }
    // Data restarts the silence limit, never these two: a byte now and then is no reply.
    const uint32_t spent = TickElapsed(start, now);
    if (spent >= replyLimit) {
      lastResponse = pending;
      Fail(kMailErrTimedOut, "no complete reply within " + std::to_string(replyLimit) + " ms" +
                                 (pending.empty() ? "" : ": " + OneLine(pending)));
      return false;
    }
    const uint32_t left = SessionLeft();
    if (left == 0) {
      lastResponse = pending;
      return FailSessionLimit();
    }
    // The nearest bound wins: with an interval of 1000, 200 ms of silence left, 100 of the reply
    // and 500 of the session, the wait is 100 ms.
    const uint32_t wait =
        std::max<uint32_t>(1, std::min({replyCheckInterval, replyTimeout - silent, replyLimit - spent, left}));

    // Bytes TLS has already decrypted never show in poll: read first, wait after.
    char chunk[1024];
    size_t received = 0;
    short events = POLLIN;
    const Io io = ReceiveSome(chunk, sizeof chunk, &received, &events);
    if (io == Io::kData) {
      pending.append(chunk, received);
      lastData = GetTickCount();
      continue;
    }
    if (io == Io::kClosed) {
      // No reply can follow once the server has closed its side.
      lastResponse = pending;
      Fail(kMailErrClosedByServer,
           "the server closed the connection" + (pending.empty() ? std::string() : ": " + OneLine(pending)));
      return false;
    }
    if (io == Io::kFailed) {
      lastResponse = pending;
      return false;
    }
    pollfd ready{socketFd, events, 0};
    if (poll(&ready, 1, static_cast<int>(wait)) < 0 && errno != EINTR) {
      lastResponse = pending;
      Fail(errno, std::string("poll: ") + std::strerror(errno));
      return false;
    }
  }
}

// Needs a connected session and a body prepared by SetBody, as the body goes out unchanged. One
// refused recipient fails the mail for all of them, since DATA follows only when every address was
// accepted.
bool CSmtpSession::SendMailMessage(const CMailMessage& message, uint32_t highPriority) {
  // A refused command replaces the reply's own reason by "command not accepted".
  const auto command = [&](const std::string& line, int expectedCode) {
    if (!SendText(line)) return false;
    if (!ReadResponse(expectedCode)) {
      // Only the number changes; failureText keeps the server's own words.
      SetMailLastError(kMailErrBadCommand);
      return false;
    }
    return true;
  };
  // All addresses are checked before MAIL FROM, so an invalid one fails the mail before the server
  // hears of it.
  if (!IsEnvelopeAddress(message.from.address)) {
    Fail(kMailErrNameUnresolved, "invalid sender address");
    return false;
  }
  for (const CMailAddress& recipient : message.recipients) {
    if (!IsEnvelopeAddress(recipient.address)) {
      Fail(kMailErrNameUnresolved, "invalid recipient address");
      return false;
    }
  }
  if (!command("MAIL FROM:<" + message.from.address + ">\r\n", 250)) return false;
  for (const CMailAddress& recipient : message.recipients) {
    if (!command("RCPT TO:<" + recipient.address + ">\r\n", 250)) return false;
  }
  if (!command("DATA\r\n", 354)) return false;
  // After the 354 the server answers nothing until the closing period, so header and body are sent
  // without reading a reply.
  if (!SendText(message.GetHeader(highPriority))) return false;
  if (!SendText(message.body)) return false;
  // The leading CR LF ends a last line that has no ending of its own, so that the period stands
  // alone: "Hi" goes out as "Hi\r\n.\r\n".
  return command("\r\n.\r\n", 250);
}

// True only when the server answered QUIT with 221. The socket is closed in either case, and a
// repeated call sends nothing.
bool CSmtpSession::QuitSequence() {
  bool answered = false;
  if (connected) {
    // A server that has failed the session must not hold the mail worker a second
    // reply limit for the answer to QUIT.
    const uint32_t timeout = replyTimeout;
    const uint32_t limit = replyLimit;
    if (!failureText.empty()) {
      replyTimeout = std::min(replyTimeout, kQuitAfterFailureMs);
      replyLimit = std::min(replyLimit, kQuitAfterFailureMs);
    }
    // Once the session limit is spent QUIT is still offered to the socket, but ReadResponse gives
    // up before it reads from there.
    if (SendText("QUIT\r\n")) answered = ReadResponse(221);
    replyTimeout = timeout;
    replyLimit = limit;
    if (!answered) SetMailLastError(kMailErrBadCommand);
    connected = false;
    if (tls != nullptr) tls->Shutdown();
  }
  CloseSocket();
  return answered;
}

// A failed QUIT overwrites lastResponse, hence the copy; failureText needs none, as Fail keeps the
// first text. The error number is not restored and becomes kMailErrBadCommand when no 221 comes.
bool CSmtpSession::FailSession() {
  // The reply that failed the log-on is what the user needs, not QUIT's answer.
  const std::string failedReply = lastResponse;
  QuitSequence();
  lastResponse = failedReply;
  return false;
}

bool CSmtpSession::Disconnect() { return QuitSequence(); }

}  // namespace hw
