/*
 * Turns a password into a text of four fields parted by '$' (scheme, iterations, salt, hash) and
 * checks passwords against such a text. Making and checking share Derive, so the same password,
 * salt and count give the same 32 bytes, and Parse settles form and ranges before a check derives
 * anything. PasswordCheck puts a keyed digest of the last accepted password in front, so that
 * repeating it costs one HMAC instead of the slow hash.
 */
#include "platform/PasswordVerifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

namespace hw {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Encode(const uint8_t* data, size_t size) {
  // One more than the text needs, for the zero EVP_EncodeBlock adds: 16 bytes take 4 * 6 = 24
  // characters plus that zero, which the resize drops.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Strict Base64 with padding; false for anything else.
bool Decode(std::string_view text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return false;
  out->assign(text.size() / 4 * 3, 0);
  const int n =
      EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as data: 24 characters ending in "==" give 18, and taking off 2
  // leaves the 16 real bytes.
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out->resize(static_cast<size_t>(n) - pad);
  return true;
}

struct Parsed {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};

bool Parse(std::string_view text, Parsed* p) {
  std::string_view parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The last field runs to the end of the text, so a surplus '$' lands in the hash field, where
    // Decode rejects it.
    const size_t end = i < 3 ? text.find('$', at) : text.size();
    if (end == std::string_view::npos) return false;
    parts[i] = text.substr(at, end - at);
    at = end + 1;
  }
  // Digits only and at most 8 of them: stoul cannot throw, and 99999999 fits 32 bits.
  if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 8 ||
      !std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const uint32_t iterations = static_cast<uint32_t>(std::stoul(std::string(parts[1])));
  if (iterations < kPasswordMinIterations || iterations > kPasswordMaxIterations) return false;
  // The hash length must be exact because the comparison later reads kHashBytes from it.
  if (!Decode(parts[2], &p->salt) || p->salt.size() < 8 || !Decode(parts[3], &p->hash) || p->hash.size() != kHashBytes)
    return false;
  p->iterations = iterations;
  return true;
}

bool Derive(std::string_view password, const std::vector<uint8_t>& salt, uint32_t iterations, uint8_t* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

std::string MakePasswordVerifier(std::string_view password, uint32_t iterations, std::string* error) {
  std::vector<uint8_t> salt(kSaltBytes);
  uint8_t hash[kHashBytes];
  // A fresh salt each time gives the same password a different text on each call.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    if (error) *error = "the system's random source gave no salt";
    return {};
  }
  if (!Derive(password, salt, iterations, hash)) {
    if (error) *error = "the password hash failed";
    return {};
  }
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Encode(salt.data(), salt.size()) + "$" +
         Encode(hash, sizeof hash);
}

bool IsPasswordVerifier(std::string_view text) {
  Parsed p;
  return Parse(text, &p);
}

bool CheckPasswordVerifier(std::string_view verifier, std::string_view password) {
  Parsed p;
  if (!Parse(verifier, &p)) return false;
  uint8_t hash[kHashBytes];
  if (!Derive(password, p.salt, p.iterations, hash)) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // matched.
  return CRYPTO_memcmp(hash, p.hash.data(), kHashBytes) == 0;
}

PasswordCheck::PasswordCheck(std::string verifier) : verifier_(std::move(verifier)) {
  // Without a random key no digest is kept: every check then takes the slow hash.
  keyed_ = RAND_bytes(key_.data(), static_cast<int>(key_.size())) == 1;
}

std::array<uint8_t, 32> PasswordCheck::Digest(std::string_view password) const {
  std::array<uint8_t, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(password.data()), password.size(), out.data(), &length);
  return out;
}

bool PasswordCheck::Matches(std::string_view password) {
  const std::array<uint8_t, 32> digest = Digest(password);
  // A wrong password leaves the accepted digest in place, so the right one stays quick afterwards.
  if (hasAccepted_ && CRYPTO_memcmp(digest.data(), accepted_.data(), digest.size()) == 0) return true;
  if (!CheckPasswordVerifier(verifier_, password)) return false;
  accepted_ = digest;
  // Set only after the slow check has passed, and it stays false without a random key, so the
  // digest just stored is then never compared.
  hasAccepted_ = keyed_;
  return true;
}

}  // namespace hw
