/*
 * Serves GET requests over HTTP or HTTPS from one thread that polls a listening socket, a wake-up
 * pipe and the open connections. Start checks the settings, binds and starts Run on that thread;
 * Stop sets a flag, wakes the poll, joins and only then closes the descriptors. A connection
 * gathers bytes until its request head is whole; ParseHttpHead and Authorized judge it, the
 * handler answers, Begin lays out the output and Refill adds chunks when the body has a source. A
 * connection carries one request and is then closed. Handlers and password checks run on the
 * polling thread, so a slow one holds up the other connections.
 */
#include "platform/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/PasswordVerifier.h"

namespace hw {

// Owns the SSL_CTX, so an early return from LoadTls frees it. SSL_CTX_free accepts null, which
// covers a context that was never made.
struct TlsContext {
  ~TlsContext() { SSL_CTX_free(context); }
  SSL_CTX* context = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted socket, first reading (writing false), then answering (writing true), never back
// again. The fd is a plain int without an owner: whoever removes a Connection must close it, as
// drop and the end of Run do.
struct Connection {
  int fd = -1;
  // Set on accept for the whole request, TLS handshake included, and set anew once in Begin for
  // the whole answer. Progress does not extend it.
  Clock::time_point deadline;
  short events = POLLIN;              // what the connection waits for next
  std::unique_ptr<SSL, SslFree> ssl;  // null on plain HTTP
  bool handshaken = false;
  bool writing = false;
  std::string in;
  std::string out;
  size_t sent = 0;
  std::unique_ptr<HttpBody> source;
  bool chunked = false;
  bool finished = false;  // nothing more to produce once out is sent
};

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Changes ASCII letters only and ignores the locale: 'A' (65) becomes 'a' (97), and bytes outside
// A to Z stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Also takes a '\r' off the end, so lines cut at '\n' come out the same whether they ended in
// "\r\n" or "\n".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

HttpResponse Plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

// Switches a connection from reading to answering. A body held in r goes out with the head, and
// finished is set at once; a source is moved into the connection instead and leaves finished
// false, which is what makes Run call Refill later. The request bytes are released here, since no
// second request is read.
void Begin(Connection& c, HttpResponse r, uint32_t deadlineMs, bool tls) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  head += "Content-Type: " + r.contentType + "\r\n";
  if (!r.contentEncoding.empty()) head += "Content-Encoding: " + r.contentEncoding + "\r\n";
  if (r.status == 405) head += "Allow: GET\r\n";
  if (r.status == 401) head += std::string("WWW-Authenticate: ") + kHttpAuthenticate + "\r\n";
  // A browser that once reached the port over HTTPS keeps to it.
  if (tls) head += "Strict-Transport-Security: max-age=31536000\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n";
  if (r.source) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
    c.source = std::move(r.source);
    c.chunked = true;
  } else {
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    head += r.body;
    c.finished = true;
  }
  c.in.clear();
  c.in.shrink_to_fit();
  c.out = std::move(head);
  c.sent = 0;
  c.writing = true;
  c.events = POLLOUT;
  c.deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
}

// Refills the output from the body's source once the last piece has gone.
void Refill(Connection& c) {
  c.out.clear();
  c.sent = 0;
  std::string piece;
  bool more = c.source->Next(&piece);
  // An empty piece must not be written as a chunk, because a chunk of size 0 ends the body. If the
  // source has more to come, out stays empty and the next round asks it again.
  if (!piece.empty()) {
    char size[24];
    // The chunk size is in hex: a piece of 26 bytes is sent as "1a", a line break, the bytes and
    // another line break.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    c.out.append(size).append(piece).append("\r\n");
  }
  if (!more) {
    c.out.append("0\r\n\r\n");
    c.source.reset();
    c.finished = true;
  }
}

// What a read or write on a connection came to.
enum class Io {
  kMoved,  // bytes moved (or the handshake is done)
  kWait,   // nothing now; c.events says what to wait for
  kEnd,    // the peer closed, or the connection failed: drop it
};

// OpenSSL's answer to an operation on c, with what to wait for on the socket.
Io TlsResult(Connection& c, int ret) {
  switch (SSL_get_error(c.ssl.get(), ret)) {
    case SSL_ERROR_WANT_READ:
      c.events = POLLIN;
      return Io::kWait;
    case SSL_ERROR_WANT_WRITE:
      c.events = POLLOUT;
      return Io::kWait;
    default:
      // SSL_get_error also looks at this thread's error queue, which all connections share, so an
      // entry left here could make another connection's harmless wait look like a failure.
      ERR_clear_error();  // the thread's queue would otherwise keep the failure
      return Io::kEnd;
  }
}

// Called again after each wait until SSL_accept returns 1; TlsResult sets the direction to wait
// for in between.
Io Handshake(Connection& c) {
  const int ret = SSL_accept(c.ssl.get());
  if (ret == 1) {
    c.handshaken = true;
    c.events = POLLIN;
    return Io::kMoved;
  }
  return TlsResult(c, ret);
}

// *got is set only with kMoved. On plain HTTP a wait leaves c.events alone, since it is already
// POLLIN while a request is being read; with TLS a read may have to wait for writability, so
// TlsResult sets it.
Io ReadSome(Connection& c, char* buffer, size_t size, size_t* got) {
  if (c.ssl) {
    size_t n = 0;
    const int ret = SSL_read_ex(c.ssl.get(), buffer, size, &n);
    if (ret == 1) {
      *got = n;
      return Io::kMoved;
    }
    return TlsResult(c, ret);
  }
  const ssize_t n = recv(c.fd, buffer, size, 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return Io::kMoved;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::kWait;
  return Io::kEnd;
}

Io WriteSome(Connection& c, const char* data, size_t size, size_t* sent) {
  if (c.ssl) {
    size_t n = 0;
    const int ret = SSL_write_ex(c.ssl.get(), data, size, &n);
    if (ret == 1) {
      *sent = n;
      return Io::kMoved;
    }
    return TlsResult(c, ret);
  }
  const ssize_t n = send(c.fd, data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *sent = static_cast<size_t>(n);
    return Io::kMoved;
  }
  if (errno == EAGAIN || errno == EINTR) return Io::kWait;
  return Io::kEnd;
}

// The first reason in OpenSSL's queue for this thread ("key values mismatch"), or
// fallback when it is empty.
std::string OpenSslReason(const char* fallback) {
  // Takes the oldest entry, usually nearest the cause, and then empties the queue so that later
  // calls start without it.
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

// A certificate or key file is small; a bigger one is no such file.
constexpr off_t kPemFileLimit = 1024 * 1024;

// The file whole, when it is a regular file of at most kPemFileLimit: a named pipe
// there would hold the start for ever.
bool ReadPemFile(const std::string& path, const char* what, std::string* text, std::string* error) {
  // O_NONBLOCK lets the open of a named pipe return at once instead of waiting for a writer, so
  // the type test below gets to run. That test uses the open descriptor, so it judges the very
  // file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = std::string("the ") + what + " " + path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kPemFileLimit) {
    *error = std::string("the ") + what + " " + path + " is not a regular file of at most 1 MiB";
    close(fd);
    return false;
  }
  text->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t n = read(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // A file that shrank after fstat gives fewer bytes than st_size; the zero filling behind them is
  // cut off.
  text->resize(done);
  return true;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The server's context from its certificate chain and key; null with the reason.
std::unique_ptr<TlsContext> LoadTls(const HttpAccess& access, std::string* error) {
  if (access.certFile.empty() || access.keyFile.empty()) {
    *error = "HTTPS needs both a certificate file and its key file";
    return nullptr;
  }
  std::string cert, key;
  if (!ReadPemFile(access.certFile, "certificate file", &cert, error) ||
      !ReadPemFile(access.keyFile, "key file", &key, error))
    return nullptr;
  auto tls = std::make_unique<TlsContext>();
  tls->context = SSL_CTX_new(TLS_server_method());
  if (tls->context == nullptr) {
    *error = "cannot make the TLS context: " + OpenSslReason("out of memory");
    return nullptr;
  }
  SSL_CTX* ctx = tls->context;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // Partial writes let SSL_write_ex return after a part of the data, and Run's loop goes on from
  // c.sent. A retry may pass another address: erasing from the connection vector moves the
  // Connections behind it, and a short out string moves its bytes with it.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);

  // The BIO reads straight from cert without copying, so cert must outlive it. ReadPemFile's limit
  // of 1 MiB keeps the size within int.
  std::unique_ptr<BIO, BioFree> certIn(BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size())));
  X509* leaf = certIn ? PEM_read_bio_X509_AUX(certIn.get(), nullptr, nullptr, nullptr) : nullptr;
  if (leaf == nullptr) {
    ERR_clear_error();
    *error = "the certificate file " + access.certFile + " holds no PEM certificate";
    return nullptr;
  }
  const bool used = SSL_CTX_use_certificate(ctx, leaf) == 1;
  // The context holds its own reference after SSL_CTX_use_certificate, so this one is given up
  // whether or not the call succeeded.
  X509_free(leaf);
  if (!used) {
    *error = "the certificate file " + access.certFile + " cannot be used: " + OpenSslReason("refused");
    return nullptr;
  }
  // The rest of the chain, as far as it goes; the end of the file leaves "no start
  // line" in the queue.
  while (X509* more = PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr)) {
    // The add0 form takes over the certificate when it succeeds; only a refused one is still ours
    // to free.
    if (SSL_CTX_add0_chain_cert(ctx, more) != 1) X509_free(more);
  }
  ERR_clear_error();

  std::unique_ptr<BIO, BioFree> keyIn(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
  // No pass phrase is asked for: the server starts unattended.
  EVP_PKEY* pkey = keyIn ? PEM_read_bio_PrivateKey(
                               keyIn.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                         : nullptr;
  // Wiped before the null test, so that the key's text is cleared from this buffer on the failing
  // path as well. The parsed pkey no longer needs it.
  OPENSSL_cleanse(key.data(), key.size());
  if (pkey == nullptr) {
    ERR_clear_error();
    *error = "the key file " + access.keyFile + " holds no PEM private key (without a pass phrase)";
    return nullptr;
  }
  const bool keyUsed = SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
  EVP_PKEY_free(pkey);
  // The certificate has to be loaded before this point, since the check compares the key with the
  // one already in the context.
  if (!keyUsed || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    *error = "the key file " + access.keyFile + " does not match the certificate file " + access.certFile;
    return nullptr;
  }
  return tls;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  in_addr a4{};
  if (inet_pton(AF_INET, address.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// Takes the password out of a "Basic" header value; the scheme's case does not matter and the user
// name is ignored. The caller has to wipe *password, as Authorized does.
bool BasicPassword(const std::string& authorization, std::string* password) {
  const std::string value = Trim(authorization);
  const size_t space = value.find_first_of(" \t");
  if (space == std::string::npos || Lower(value.substr(0, space)) != "basic") return false;
  const std::string encoded = Trim(value.substr(space + 1));
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > kHttpMaxRequestBytes) return false;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: "dTo="
  // decodes to 3 bytes, and one '=' leaves the 2 bytes "u:".
  size_t pad = 0;
  while (pad < 2 && encoded[encoded.size() - 1 - pad] == '=') ++pad;
  decoded.resize(static_cast<size_t>(n) - pad);
  // The first colon ends the user name, so the password may hold colons itself: "u:a:b" gives
  // "a:b".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *password = decoded.substr(colon + 1);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  return true;
}

// Returns 0 for a request to serve, else the status to refuse it with. For "GET /x HTTP/1.1" the
// spaces are at 3 and 6, so the target is the 2 characters from 4, "/x". A header given twice
// keeps its last value. The method is judged last: a POST that announces a body gets 400, one
// without gets 405.
int ParseHttpHead(const std::string& head, HttpRequest* request) {
  size_t lineEnd = head.find('\n');
  std::string first = Trim(head.substr(0, lineEnd));
  size_t a = first.find(' ');
  size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
  if (b == std::string::npos || first.compare(b + 1, 7, "HTTP/1.") != 0) return 400;
  request->method = first.substr(0, a);
  request->target = first.substr(a + 1, b - a - 1);
  size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 1;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 1;
    size_t colon = line.find(':');
    // A line without a colon is skipped rather than refused.
    if (colon == std::string::npos) continue;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value = Trim(line.substr(colon + 1));
    if (name == "accept") {
      request->accept = value;
    } else if (name == "accept-encoding") {
      request->acceptEncoding = value;
    } else if (name == "authorization") {
      request->authorization = value;
    } else if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
      return 400;  // nothing here takes a body; one is refused rather than read
    }
  }
  return request->method == "GET" ? 0 : 405;
}

// Splits at the last colon, so "[::1]:8080" gives "::1" and 8080. The address must be a literal,
// because names are not resolved. Port 0 is allowed and lets the system choose one. *address and
// *port are written only on success.
bool ParseListenAddress(const std::string& text, std::string* address, uint16_t* port, std::string* error) {
  size_t colon = text.rfind(':');
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (colon == std::string::npos || colon == 0) return fail("\"" + text + "\" is no ADDRESS:PORT");
  std::string host = text.substr(0, colon);
  std::string portText = text.substr(colon + 1);
  if (portText.empty() || portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
    return fail("the port of \"" + text + "\" must be a number 0 to 65535");
  unsigned long p = std::stoul(portText);
  if (p > 65535) return fail("the port of \"" + text + "\" must be a number 0 to 65535");
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1)
    return fail("\"" + host + "\" is no IPv4 or IPv6 address");
  *address = host;
  *port = static_cast<uint16_t>(p);
  return true;
}

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits) : handler_(std::move(handler)), limits_(limits) {}

// Without a stored password every request passes. The plain text of the password is wiped as soon
// as it has been compared.
bool HttpServer::Authorized(const HttpRequest& request) {
  if (!password_) return true;
  std::string password;
  if (!BasicPassword(request.authorization, &password)) return false;
  const bool matches = password_->Matches(password);
  OPENSSL_cleanse(password.data(), password.size());
  return matches;
}

HttpServer::~HttpServer() { Stop(); }

// Settings are checked before a socket is made, and members other than the pipe's descriptors are
// set only once everything has succeeded. Must not be called again before Stop: assigning to a
// std::thread that is still joinable ends the process.
bool HttpServer::Start(const std::string& listen, const HttpAccess& access, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!ParseListenAddress(listen, &host, &port, error)) return false;
  std::unique_ptr<TlsContext> tls;
  // Either file alone already asks for HTTPS; LoadTls then refuses the incomplete pair, so a
  // half-made setting never falls back to plain HTTP.
  if (!access.certFile.empty() || !access.keyFile.empty()) {
    std::string why;
    tls = LoadTls(access, &why);
    if (!tls) {
      if (error) *error = "cannot serve HTTPS on " + listen + ": " + why;
      return false;
    }
  }
  if (!access.passwordVerifier.empty() && !IsPasswordVerifier(access.passwordVerifier)) {
    if (error) *error = "cannot listen on " + listen + ": the password's stored form cannot be read";
    return false;
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    len = sizeof *s4;
  } else {
    family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    len = sizeof *s6;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
    if (error) *error = "cannot listen on " + listen + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("cannot make the server's wake-up pipe: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  // Reads back the address really bound, so that port_ holds the system's choice when port 0 was
  // asked for. s4 and s6 point into ss and see the new value.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(family == AF_INET ? s4->sin_port : s6->sin6_port);
  listenFd_ = fd;
  tls_ = std::move(tls);
  password_ = access.passwordVerifier.empty() ? nullptr : std::make_unique<PasswordCheck>(access.passwordVerifier);
  stop_ = false;
  // Started last: Run reads the members set above, and starting the thread makes those writes
  // visible to it.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Does nothing when no thread runs, so the destructor may follow an explicit Stop. The flag is set
// before the byte is written, so the woken loop finds it. The descriptors are closed after the
// join because Run polls them until then. Must not be called from the handler, which runs on the
// thread being joined.
void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_[1], &b, 1);
  thread_.join();
  close(listenFd_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
}

void HttpServer::Run() {
  // A write to a peer that has gone must come back as EPIPE, here where OpenSSL writes
  // with write() as well; the signal stays pending on this thread and ends with it.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  std::vector<Connection> conns;
  conns.reserve(limits_.maxConnections);
  std::vector<pollfd> fds;
  // The SSL object goes before its socket and does not close the descriptor itself, since
  // SSL_set_fd leaves that to the caller. The erase shifts later connections down by one, so
  // references and indexes to them no longer hold.
  auto drop = [&](size_t i) {
    conns[i].ssl.reset();
    close(conns[i].fd);
    conns.erase(conns.begin() + static_cast<long>(i));
    open_ = conns.size();
  };
  const bool tls = tls_ != nullptr;
  const auto answer = [&](Connection& c, HttpResponse r) { Begin(c, std::move(r), limits_.responseDeadlineMs, tls); };
  char buffer[4096];
  while (!stop_) {
    fds.clear();
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    // Keeps fds[2 + i] in step with conns[i], which the serving loop below relies on.
    for (const Connection& c : conns) {
      fds.push_back({c.fd, c.events, 0});
      next = std::min(next, c.deadline);
    }
    // duration_cast cuts off fractions, so 0.4 ms left would become 0 and poll would spin until
    // the deadline; the added millisecond makes it wake just after instead.
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    if (poll(fds.data(), fds.size(), std::max(wait, 0)) < 0 && errno != EINTR) break;
    if (stop_) break;
    if ((fds[1].revents & POLLIN) != 0) {
      // Accepts until the non-blocking listener has nothing left, so a burst of newcomers is taken
      // in one round.
      for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (conns.size() >= limits_.maxConnections) {
          // Full: the newcomer gets nothing, the connections being served keep their turn.
          close(fd);
          ++refused_;
          continue;
        }
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(limits_.requestDeadlineMs);
        if (tls) {
          c.ssl.reset(SSL_new(tls_->context));
          if (!c.ssl || SSL_set_fd(c.ssl.get(), fd) != 1) {
            ERR_clear_error();
            c.ssl.reset();
            close(fd);
            continue;
          }
          SSL_set_accept_state(c.ssl.get());
        }
        conns.push_back(std::move(c));
        // The entry keeps the indexes matched for the loop below; its revents of 0 makes that loop
        // pass over the new connection until the next poll.
        fds.push_back({fd, 0, 0});  // not polled this round
        open_ = conns.size();
      }
    }
    now = Clock::now();
    // Runs from the end because drop erases: whatever moves down has already been visited, so
    // fds[2 + i] still belongs to conns[i] for the rest.
    for (size_t i = conns.size(); i-- > 0;) {
      Connection& c = conns[i];
      short revents = fds[2 + i].revents;
      if (now >= c.deadline) {
        drop(i);  // too slow a request, or a reader that does not take the answer
        continue;
      }
      // A hang-up together with POLLIN or POLLOUT goes on, since bytes that came before it may
      // still be waiting to be read.
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && !(revents & (POLLIN | POLLOUT))) {
        drop(i);
        continue;
      }
      if ((revents & (POLLIN | POLLOUT)) == 0) continue;
      if (c.ssl && !c.handshaken) {
        // A client that speaks anything but TLS here fails the handshake and is dropped.
        const Io io = Handshake(c);
        if (io == Io::kEnd) drop(i);
        // A finished handshake falls through to reading at once, as the request may have arrived
        // with its last bytes.
        if (io != Io::kMoved) continue;
      }
      if (!c.writing) {
        // Everything the socket (or the TLS session's buffer) holds, up to the limit:
        // bytes OpenSSL has already taken from the socket would raise no poll.
        bool end = false;
        for (;;) {
          size_t got = 0;
          const Io io = ReadSome(c, buffer, sizeof buffer, &got);
          if (io == Io::kEnd) end = true;
          if (io != Io::kMoved) break;
          c.in.append(buffer, got);
          size_t head = c.in.find("\r\n\r\n");
          if (head == std::string::npos) head = c.in.find("\n\n");
          if (head == std::string::npos) {
            // Tested before each further read, so c.in stays less than one buffer (4096 bytes)
            // above the limit. A head whose end was found beyond the limit is refused separately
            // below.
            if (c.in.size() >= limits_.maxRequestBytes) {
              answer(c, Plain(413, "request too large\n"));
              break;
            }
            continue;
          }
          if (head > limits_.maxRequestBytes) {
            answer(c, Plain(413, "request too large\n"));
            break;
          }
          HttpRequest request;
          // Form and method are judged before the password, so a malformed request gets 400 or 405
          // even without one. Bytes after the blank line are ignored.
          if (int refused = ParseHttpHead(c.in.substr(0, head), &request); refused != 0) {
            answer(c, Plain(refused, refused == 405 ? "only GET is served\n" : "bad request\n"));
          } else if (!Authorized(request)) {
            // The same answer for a missing, malformed or wrong password.
            answer(c, Plain(401, "a password is needed\n"));
          } else {
            answer(c, handler_(request));
          }
          break;
        }
        // Set only when the peer closed before its head was whole. Once an answer has begun the
        // loop stops reading, so a client that closes its sending side after the request still
        // gets the answer.
        if (end) {
          drop(i);
          continue;
        }
        if (!c.writing) continue;
        // The answer is tried at once; most fit into the socket's buffer.
      }
      // The next piece is fetched only when the last one has gone out completely, so a slow reader
      // keeps one piece in memory, not the whole body.
      if (c.sent == c.out.size() && !c.finished) Refill(c);
      bool end = false;
      while (c.sent < c.out.size()) {
        size_t sent = 0;
        const Io io = WriteSome(c, c.out.data() + c.sent, c.out.size() - c.sent, &sent);
        if (io == Io::kEnd) end = true;
        if (io != Io::kMoved) break;
        c.sent += sent;
      }
      if (end) {
        drop(i);
        continue;
      }
      if (c.sent == c.out.size() && c.finished) {
        if (c.ssl) {
          SSL_shutdown(c.ssl.get());  // close_notify, not waited for
          ERR_clear_error();
        }
        // Ends the sending side after the last byte, so the client sees the end of the stream that
        // "Connection: close" announced.
        shutdown(c.fd, SHUT_WR);
        drop(i);
      }
    }
  }
  // The connections still open when the loop ends are cut off without finishing their answers.
  for (Connection& c : conns) {
    c.ssl.reset();
    close(c.fd);
  }
  conns.clear();
  open_ = 0;
}

}  // namespace hw
