#pragma once
// TLS over the SMTP session's socket (OpenSSL). The socket stays non-blocking: every
// operation returns at once, saying whether it is done or which readiness of the
// socket it waits for, so that the session keeps all its waits in poll under its own
// time limits.
//
// The server's certificate chain is checked against the system's trust store (plus an
// optional PEM file of extra certificates), and its name against the server's name as
// the user gave it; a certificate that fails either ends the handshake.
#include <sys/types.h>

#include <cstddef>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace hw {

class TlsChannel {
 public:
  enum Status {
    kDone,       // the operation completed (bytes moved, handshake finished)
    kWantRead,   // wait until the socket is readable, then call again
    kWantWrite,  // wait until the socket is writable, then call again
    kClosed,     // the server ended the TLS session (close_notify) or the connection
    kFailed,     // error() says why
  };

  TlsChannel() = default;
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Prepares a client session on fd for serverName (a host name or a dotted IPv4
  // address, checked against the certificate; a host name also goes out as SNI).
  // caFile: extra trusted certificates (PEM), empty for the system's store alone.
  // False with error() when the context cannot be made or caFile cannot be read.
  bool Start(int fd, const std::string& serverName, const std::string& caFile);
  // Drives the handshake; call again on kWantRead / kWantWrite.
  Status Handshake();
  // Decrypted bytes into buffer; *got is set on kDone (never 0 there).
  Status Read(char* buffer, size_t size, size_t* got);
  // Some of data; *sent is set on kDone. On kWantRead / kWantWrite call again with
  // the same bytes.
  Status Write(const char* data, size_t size, size_t* sent);
  // Sends close_notify once, without waiting for the server's.
  void Shutdown();

  bool started() const { return ssl_ != nullptr; }
  const std::string& error() const { return error_; }
  // The protocol and cipher agreed, for a test or a log ("TLSv1.3 TLS_AES_256_GCM_SHA384").
  std::string Description() const;

 private:
  Status Result(int ret, const char* step);

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

}  // namespace hw
