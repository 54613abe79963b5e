#include "platform/SecretBox.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace hw {

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kSalt[] = "hostwarden machine secret";
constexpr char kInfo[] = "smtp password aes-256-gcm v1";

std::string OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

SecretBox::SecretBox(std::string machineIdPath) : machineIdPath_(std::move(machineIdPath)) {}

SecretBox::~SecretBox() { OPENSSL_cleanse(key_, sizeof key_); }

bool SecretBox::DeriveKey() {
  if (haveKey_) return true;
  std::string id;
  std::string tried;
  std::vector<std::string> paths;
  if (machineIdPath_.empty())
    paths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  else
    paths = {machineIdPath_};
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    id.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r')) id.pop_back();
    if (!id.empty()) break;
    tried += (tried.empty() ? "" : ", ") + path + " (empty)";
  }
  if (id.empty()) {
    error_ = "no machine id to protect the password with: " + tried;
    return false;
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (ctx == nullptr) {
    error_ = OpenSslError("HKDF is not available");
    return false;
  }
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id.data(), id.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt), sizeof kSalt - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
      OSSL_PARAM_construct_end()};
  bool ok = EVP_KDF_derive(ctx, key_, sizeof key_, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    error_ = OpenSslError("HKDF-SHA256 failed");
    return false;
  }
  haveKey_ = true;
  return true;
}

bool SecretBox::Protect(std::string_view secret, std::string* out) {
  out->clear();
  if (secret.empty()) return true;
  if (!DeriveKey()) return false;
  std::string result(kMarker);
  result.resize(kMarker.size() + kNonceSize + secret.size() + kTagSize);
  auto* nonce = reinterpret_cast<unsigned char*>(result.data() + kMarker.size());
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + secret.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) {
    error_ = OpenSslError("no random nonce");
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) {
    error_ = OpenSslError("AES-256-GCM failed");
    return false;
  }
  *out = std::move(result);
  return true;
}

SecretBox::OpenResult SecretBox::Open(std::string_view stored, std::string* secret) {
  secret->clear();
  if (!IsProtected(stored)) {
    secret->assign(stored);
    return kClear;
  }
  if (stored.size() < kOverhead) {
    error_ = "the protected password is cut short";
    return kUnreadable;
  }
  if (!DeriveKey()) return kUnreadable;
  size_t n = stored.size() - kOverhead;
  auto* nonce = reinterpret_cast<const unsigned char*>(stored.data() + kMarker.size());
  const unsigned char* cipher = nonce + kNonceSize;
  const unsigned char* tag = cipher + n;
  std::string plain(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!ok) {
    ERR_clear_error();
    error_ = "the protected password was made on another machine or is damaged";
    return kUnreadable;
  }
  *secret = std::move(plain);
  return kOpened;
}

}  // namespace hw
