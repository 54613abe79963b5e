#include "mail/TlsChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw {
namespace {

// A CA file is a few certificates; a bigger one is no CA file.
constexpr off_t kCaFileLimit = 4 * 1024 * 1024;

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has
// gone; the mail worker must see EPIPE instead, whatever the process does with the
// signal. The signal is blocked for this thread during the call, and one it raised is
// taken before the mask is restored.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

// The first error of OpenSSL's queue for this thread, as a reason ("wrong version
// number"), or fallback when the queue is empty.
std::string OpenSslReason(const char* fallback) {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsDottedAddress(const std::string& name) {
  in_addr address;
  return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

// Adds the certificates of a PEM file to the context's store. The file is read whole
// first, and only when it is a regular file: a named pipe there would hold the mail
// worker forever.
bool AddCaFile(SSL_CTX* context, const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = "the CA file " + path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCaFileLimit) {
    *error = "the CA file " + path + " is not a regular file of at most 4 MiB";
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(done);

  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (in == nullptr) {
    *error = "the CA file " + path + " cannot be read: " + OpenSslReason("out of memory");
    return false;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(in);
  // The loop ends on the file's end, which leaves "no start line" in the queue.
  ERR_clear_error();
  if (added == 0) {
    *error = "the CA file " + path + " holds no PEM certificate";
    return false;
  }
  return true;
}

}  // namespace

TlsChannel::~TlsChannel() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
}

bool TlsChannel::Start(int fd, const std::string& serverName, const std::string& caFile) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) {
    error_ = "TLS is not available: " + OpenSslReason("no context");
    return false;
  }
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  // Part of a long body may go out per call; the session offers the rest again.
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // SMTP ends its own data, so a connection closed without close_notify is a closed
  // connection like any other, not an attack on the data.
  SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_set_default_verify_paths(context_) != 1) {
    error_ = "the system's trusted certificates cannot be loaded: " + OpenSslReason("unknown error");
    return false;
  }
  if (!caFile.empty() && !AddCaFile(context_, caFile, &error_)) return false;

  ssl_ = SSL_new(context_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) {
    error_ = "TLS is not available: " + OpenSslReason("no session");
    return false;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named;
  if (IsDottedAddress(serverName)) {
    // An address is matched against the certificate's IP entries, and is no SNI name.
    named = X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1;
  } else {
    named = !serverName.empty() && SSL_set_tlsext_host_name(ssl_, serverName.c_str()) == 1 &&
            SSL_set1_host(ssl_, serverName.c_str()) == 1;
  }
  if (!named) {
    error_ = "the server name '" + serverName + "' cannot be checked against a certificate";
    return false;
  }
  SSL_set_connect_state(ssl_);
  return true;
}

TlsChannel::Status TlsChannel::Result(int ret, const char* step) {
  const int code = SSL_get_error(ssl_, ret);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return kClosed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        // No error of TLS's own: the connection itself ended or failed.
        const int saved = errno;
        ERR_clear_error();
        if (ret == 0 || saved == 0 || saved == ECONNRESET || saved == EPIPE) return kClosed;
        error_ = std::string(step) + ": " + std::strerror(saved);
        return kFailed;
      }
      break;
    default:
      break;
  }
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    error_ = std::string("the server's certificate is not accepted: ") + X509_verify_cert_error_string(verified);
  } else {
    error_ = std::string(step) + " failed: " + OpenSslReason("unknown error");
  }
  return kFailed;
}

TlsChannel::Status TlsChannel::Handshake() {
  if (ssl_ == nullptr) return kFailed;
  PipeSignalGuard guard;
  ERR_clear_error();
  const int ret = SSL_do_handshake(ssl_);
  if (ret == 1) return kDone;
  const Status status = Result(ret, "TLS handshake");
  if (status == kClosed) {
    error_ = "the server closed the connection during the TLS handshake";
    return kFailed;
  }
  return status;
}

TlsChannel::Status TlsChannel::Read(char* buffer, size_t size, size_t* got) {
  if (ssl_ == nullptr) return kFailed;
  PipeSignalGuard guard;
  ERR_clear_error();
  size_t n = 0;
  const int ret = SSL_read_ex(ssl_, buffer, size, &n);
  if (ret == 1) {
    *got = n;
    return kDone;
  }
  return Result(ret, "TLS read");
}

TlsChannel::Status TlsChannel::Write(const char* data, size_t size, size_t* sent) {
  if (ssl_ == nullptr) return kFailed;
  PipeSignalGuard guard;
  ERR_clear_error();
  size_t n = 0;
  const int ret = SSL_write_ex(ssl_, data, size, &n);
  if (ret == 1) {
    *sent = n;
    return kDone;
  }
  const Status status = Result(ret, "TLS write");
  if (status == kClosed) {
    error_ = "the server closed the connection";
    return kFailed;
  }
  return status;
}

void TlsChannel::Shutdown() {
  if (ssl_ == nullptr) return;
  PipeSignalGuard guard;
  ERR_clear_error();
  // One try: the socket is closed right after, and nothing waits for the server's answer.
  if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string TlsChannel::Description() const {
  if (ssl_ == nullptr) return {};
  const char* cipher = SSL_get_cipher_name(ssl_);
  return std::string(SSL_get_version(ssl_)) + " " + (cipher != nullptr ? cipher : "");
}

}  // namespace hw
