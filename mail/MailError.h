#pragma once
// The mail client's reason for a failure, kept per thread: the mail worker reads it
// after a session operation returned false. The numbers are those the mail code has
// always used, so that a log or a test can tell the causes apart.
namespace hw {

// The closed set of reasons besides the errno of a failed socket call (ECONNREFUSED,
// ENETUNREACH, ...), which is kept as the system set it.
inline constexpr int kMailErrNameUnresolved = 10022;  // the server name cannot be resolved (WSAEINVAL)
inline constexpr int kMailErrTimedOut = 10060;        // no complete reply, or no connection, in time
inline constexpr int kMailErrWrongReply = 10043;      // a reply with another code than expected
inline constexpr int kMailErrReplyTooLong = 10040;    // a reply line longer than the reply buffer
inline constexpr int kMailErrClosedByServer = 10054;  // the server closed the connection mid-reply
inline constexpr int kMailErrBadCommand = 22;         // QUIT of a failure path, or a message command, refused
// TLS could not protect the session: no STARTTLS offered, a certificate refused, a
// failed handshake, a CA file that cannot be read. Not one of the socket layer's numbers.
inline constexpr int kMailErrTls = 10100;

// The calling thread's last mail error; 0 until one is set.
int MailLastError();
void SetMailLastError(int error);

}  // namespace hw
