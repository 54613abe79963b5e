/*
 * Hands out random bytes from a buffer of ChaCha20 keystream that is refilled when it runs short.
 * The constructors set up the cipher through Key, and Fill, Next16 and Next64 then move the shared
 * position used_ through buffer_. SystemRandom supplies the default seed and also fills the buffer
 * when the cipher cannot be used.
 */
#include "platform/RandomStream.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace hw {
namespace {

// OpenSSL's ChaCha20 takes the block counter's low word and a 96-bit nonce as one
// 16-byte IV; here the 64-bit counter and 64-bit nonce fill the same words.
void StoreIv(uint8_t* iv, const uint8_t* nonce, uint64_t counter) {
  // Lowest byte first: a counter of 0x0102 gives 02 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(counter >> (8 * i));
  std::memcpy(iv + 8, nonce, 8);
}

}  // namespace

bool SystemRandom(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    // The kernel may give fewer bytes than asked, so the loop asks for the rest; after another
    // error than EINTR the device source below continues at done.
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == n) return true;
  try {
    std::random_device device;
    for (; done < n; ++done) out[done] = static_cast<uint8_t>(device());
    return true;
  } catch (...) {
    return false;
  }
}

RandomStream::RandomStream() {
  uint8_t seed[40] = {};
  SystemRandom(seed, sizeof seed);
  Key(seed, seed + 32, 0);
  OPENSSL_cleanse(seed, sizeof seed);
}

RandomStream::RandomStream(const uint8_t key[32], const uint8_t nonce[8], uint64_t counter) {
  Key(key, nonce, counter);
}

RandomStream::~RandomStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(cipher_)); }

// A failed setup leaves cipher_ null, which Refill tests for.
void RandomStream::Key(const uint8_t* key, const uint8_t* nonce, uint64_t counter) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16];
  StoreIv(iv, nonce, counter);
  if (ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    ctx = nullptr;
  }
  cipher_ = ctx;
}

void RandomStream::Refill() {
  // The keystream is what encrypting zeros gives.
  std::memset(buffer_, 0, sizeof buffer_);
  int written = 0;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(cipher_);
  // The context keeps the block counter between calls, so each refill moves on by 64 blocks of 64
  // bytes.
  if (ctx == nullptr || EVP_EncryptUpdate(ctx, buffer_, &written, buffer_, sizeof buffer_) != 1 ||
      written != static_cast<int>(sizeof buffer_)) {
    // Never expected: without a cipher the kernel's generator fills the buffer itself.
    SystemRandom(buffer_, sizeof buffer_);
  }
  used_ = 0;
}

void RandomStream::Fill(uint8_t* out, size_t n) {
  while (n > 0) {
    // used_ starts at the buffer's size, so the first draw refills. A new stream asked for 5000
    // bytes copies 4096, refills and copies 904.
    if (used_ == sizeof buffer_) Refill();
    size_t take = std::min(n, sizeof buffer_ - used_);
    std::memcpy(out, buffer_ + used_, take);
    used_ += take;
    out += take;
    n -= take;
  }
}

uint16_t RandomStream::Next16() {
  uint16_t v;
  if (used_ + sizeof v > sizeof buffer_) Refill();
  std::memcpy(&v, buffer_ + used_, sizeof v);
  used_ += sizeof v;
  return v;
}

uint64_t RandomStream::Next64() {
  uint64_t v;
  if (used_ + sizeof v > sizeof buffer_) Refill();
  std::memcpy(&v, buffer_ + used_, sizeof v);
  used_ += sizeof v;
  return v;
}

}  // namespace hw
