#pragma once
// Unpredictable bytes for the probe path: a ChaCha20 keystream (RFC 8439's block
// function, 64-bit block counter) under a key and nonce drawn from getrandom, handed
// out from a 256-byte buffer. Nobody who has not read this process's memory can tell
// the next bytes from the ones seen before. Allocates nothing; one owner thread (not
// shared without a lock).
#include <cstddef>
#include <cstdint>

namespace hw {

class RandomStream {
 public:
  RandomStream();  // keyed from getrandom (the library's device source without it)
  // Keyed as given: for tests that check the block function against known vectors.
  RandomStream(const uint8_t key[32], const uint8_t nonce[8], uint64_t counter = 0);

  void Fill(uint8_t* out, size_t n);
  uint16_t Next16();
  uint64_t Next64();

 private:
  void Refill();

  uint32_t state_[16];
  alignas(16) uint8_t buffer_[256];
  size_t used_ = sizeof buffer_;
};

// getrandom until n bytes are had; the library's device source where the kernel
// lacks it. False only when neither gave them.
bool SystemRandom(uint8_t* out, size_t n);

}  // namespace hw
