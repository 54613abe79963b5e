#pragma once
// TLS pieces for the tests of the metrics listener: a self-signed certificate and its
// key made into the test's own folder (OpenSSL's API, no program), and a blocking
// client that checks the listener's certificate against that one, sends one request
// and reads the whole answer.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace hw::test {

// A P-256 key written to keyPath, and when certPath is given a certificate for
// 127.0.0.1 (and the name "localhost"), valid for a day, signed by that key.
inline bool WriteSelfSigned(const std::string& keyPath, const std::string& certPath) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return false;
  bool ok = true;
  if (FILE* f = std::fopen(keyPath.c_str(), "w")) {
    ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
  } else {
    ok = false;
  }
  if (ok && !certPath.empty()) {
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
      X509_add_ext(cert, alt, -1);
      X509_EXTENSION_free(alt);
    }
    ok = X509_sign(cert, key, EVP_sha256()) > 0;
    if (FILE* f = std::fopen(certPath.c_str(), "w")) {
      ok = ok && PEM_write_X509(f, cert) == 1;
      std::fclose(f);
    } else {
      ok = false;
    }
    X509_free(cert);
  }
  EVP_PKEY_free(key);
  return ok;
}

struct TlsAnswer {
  bool handshake = false;     // the handshake succeeded and the certificate was the one trusted
  bool renegotiated = false;  // a renegotiation asked for (renegotiate) was completed
  std::string protocol;       // "TLSv1.3"
  std::string text;           // the whole answer
  std::string error;
};

// One request over TLS on the connected socket fd (closed here), trusting only
// caPath; maxVersion 0 lets the client offer all it can. With renegotiate (TLS 1.2)
// the client asks for a new handshake before it sends the request.
inline TlsAnswer TlsExchange(int fd, const std::string& caPath, const std::string& request, int maxVersion = 0,
                             bool renegotiate = false) {
  TlsAnswer a;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (maxVersion != 0 && maxVersion < TLS1_2_VERSION) {
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    SSL_CTX_set_security_level(ctx, 0);
  } else if (maxVersion != 0) {
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
  }
  if (SSL_CTX_load_verify_locations(ctx, caPath.c_str(), nullptr) != 1) a.error = "cannot load " + caPath;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  if (a.error.empty() && SSL_connect(ssl) == 1) {
    a.handshake = true;
    a.protocol = SSL_get_version(ssl);
    if (renegotiate) {
      a.renegotiated = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1 && SSL_renegotiate_pending(ssl) == 0;
      ERR_clear_error();
    }
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char b[16384];
    for (;;) {
      const int n = SSL_read(ssl, b, sizeof b);
      if (n <= 0) break;
      a.text.append(b, static_cast<size_t>(n));
    }
  } else if (a.error.empty()) {
    char text[256];
    ERR_error_string_n(ERR_peek_error(), text, sizeof text);
    a.error = text;
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return a;
}

}  // namespace hw::test
