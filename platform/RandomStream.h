#pragma once
// Unpredictable bytes for the probe path: a ChaCha20 keystream (OpenSSL's, 64-bit
// block counter and 64-bit nonce) under a key and nonce drawn from getrandom, handed
// out from a 4 KiB buffer. Nobody who has not read this process's memory can tell the
// next bytes from the ones seen before. Allocates only when made; one owner thread (not
// shared without a lock).
#include <cstddef>
#include <cstdint>

namespace hw {

class RandomStream {
 public:
  RandomStream();  // keyed from getrandom (the library's device source without it)
  // Keyed as given: for tests that check the block function against known vectors.
  RandomStream(const uint8_t key[32], const uint8_t nonce[8], uint64_t counter = 0);
  ~RandomStream();
  RandomStream(const RandomStream&) = delete;
  RandomStream& operator=(const RandomStream&) = delete;

  void Fill(uint8_t* out, size_t n);
  // The next 2 or 8 bytes of the stream, in the processor's order (a few bytes left
  // at the end of the buffer may be passed over).
  uint16_t Next16();
  uint64_t Next64();

 private:
  void Key(const uint8_t* key, const uint8_t* nonce, uint64_t counter);
  void Refill();

  void* cipher_ = nullptr;  // EVP_CIPHER_CTX
  alignas(64) uint8_t buffer_[4096];
  size_t used_ = sizeof buffer_;
};

// getrandom until n bytes are had; the library's device source where the kernel
// lacks it. False only when neither gave them.
bool SystemRandom(uint8_t* out, size_t n);

}  // namespace hw
