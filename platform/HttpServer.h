#pragma once
// A small HTTP/1.1 server for the metrics endpoint: one thread, non-blocking sockets
// under poll(), one request per connection (every answer closes it).
//
// It is built to be exposed to whatever can reach its port: a request is at most
// kHttpMaxRequestBytes (head only; a request with a body is refused), the whole request
// must arrive within kHttpRequestDeadlineMs of the accept and the whole answer must
// leave within kHttpResponseDeadlineMs, and at most kHttpMaxConnections are open at
// once (further ones are accepted and closed at once). A slow or hostile client
// therefore holds at most one connection's buffer for a bounded time and never the
// thread: the answer is produced in chunks only as the socket takes them.
//
// Who may ask (HttpAccess) holds for every path alike: with a password's stored form
// every request needs HTTP basic authentication with that password (any user name),
// and with a certificate and its key the port speaks HTTPS only (TLS 1.2 or later,
// without compression or renegotiation), under the same deadlines and limits: the
// handshake counts against the request's deadline.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hw {

class PasswordCheck;
struct TlsContext;

inline constexpr size_t kHttpMaxRequestBytes = 8192;
inline constexpr uint32_t kHttpRequestDeadlineMs = 5000;
inline constexpr uint32_t kHttpResponseDeadlineMs = 30000;
inline constexpr size_t kHttpMaxConnections = 16;

struct HttpRequest {
  std::string method;
  std::string target;  // the path with its query, as sent
  std::string accept;  // the Accept header, empty when none
  std::string acceptEncoding;
  std::string authorization;  // the Authorization header, empty when none
};

// Produces an answer's body piece by piece: Next appends the next piece to *out and
// returns false once nothing follows (it may append a last piece then).
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  virtual bool Next(std::string* out) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string contentEncoding;       // "gzip" when the body is compressed; else empty
  std::string body;                  // the whole body, when source is null
  std::unique_ptr<HttpBody> source;  // else the body comes from here, chunked
  // Further header fields, written as given ("Name", "value"); the handler makes
  // them, never from what the request sent.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Builds the answer to a request; runs on the server's thread.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Reads a request's head (the request line and the header lines, without the empty
// line): 0 for a GET without a body, else the status that refuses it (400, 405).
int ParseHttpHead(const std::string& head, HttpRequest* request);

// Splits "ADDRESS:PORT" (IPv4 dotted address, port 1..65535; "[::1]:PORT" for IPv6).
// False, with the reason in *error, for anything else.
bool ParseListenAddress(const std::string& text, std::string* address, uint16_t* port, std::string* error);

// Whether a listen address (as ParseListenAddress gives it) reaches only this
// machine: 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool IsLoopbackAddress(const std::string& address);

// Who may use the server; all empty: anyone, over plain HTTP.
struct HttpAccess {
  std::string passwordVerifier;  // a stored form (platform/PasswordVerifier.h); empty: no password asked
  std::string certFile;          // PEM certificate chain, the server's own first
  std::string keyFile;           // PEM private key of that certificate
};

// The realm that the answer to a request without the right password names.
inline constexpr const char* kHttpAuthenticate = "Basic realm=\"Hostwarden\", charset=\"UTF-8\"";

// The password of an Authorization header of the basic scheme ("Basic BASE64" of
// "USER:PASSWORD"); false for any other header.
bool BasicPassword(const std::string& authorization, std::string* password);

struct HttpLimits {
  size_t maxRequestBytes = kHttpMaxRequestBytes;
  uint32_t requestDeadlineMs = kHttpRequestDeadlineMs;
  uint32_t responseDeadlineMs = kHttpResponseDeadlineMs;
  size_t maxConnections = kHttpMaxConnections;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on "ADDRESS:PORT" and starts the thread. False, with the system's
  // words in *error, when the address cannot be used.
  bool Start(const std::string& listen, std::string* error = nullptr) { return Start(listen, {}, error); }
  // The same under access: a certificate or key that cannot be read, or a key that is
  // not the certificate's, is refused here with the reason, and nothing listens.
  bool Start(const std::string& listen, const HttpAccess& access, std::string* error = nullptr);
  // Ends the thread and closes every connection; safe to call twice.
  void Stop();
  // The port bound (useful with port 0), 0 before Start.
  uint16_t Port() const { return port_; }
  // Connections open now (for the tests of the limits).
  size_t OpenConnections() const { return open_.load(); }
  // Connections refused because kHttpMaxConnections were open.
  uint64_t Refused() const { return refused_.load(); }
  // Whether the port speaks HTTPS.
  bool Tls() const { return tls_ != nullptr; }

 private:
  void Run();
  // Whether the request carries the password, when one is asked.
  bool Authorized(const HttpRequest& request);

  HttpHandler handler_;
  HttpLimits limits_;
  std::unique_ptr<PasswordCheck> password_;  // null: no password asked
  std::unique_ptr<TlsContext> tls_;          // null: plain HTTP
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace hw
