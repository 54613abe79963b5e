#include "platform/RandomStream.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace hw {
namespace {

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void Quarter(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = Rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = Rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = Rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = Rotl(x[b] ^ x[c], 7);
}

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Key(uint32_t* state, const uint8_t* key, const uint8_t* nonce, uint64_t counter) {
  static const uint8_t kSigma[] = "expand 32-byte k";
  for (int i = 0; i < 4; ++i) state[i] = Load32(kSigma + 4 * i);
  for (int i = 0; i < 8; ++i) state[4 + i] = Load32(key + 4 * i);
  state[12] = static_cast<uint32_t>(counter);
  state[13] = static_cast<uint32_t>(counter >> 32);
  state[14] = Load32(nonce);
  state[15] = Load32(nonce + 4);
}

}  // namespace

bool SystemRandom(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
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
  Key(state_, seed, seed + 32, 0);
  std::memset(seed, 0, sizeof seed);
}

RandomStream::RandomStream(const uint8_t key[32], const uint8_t nonce[8], uint64_t counter) {
  Key(state_, key, nonce, counter);
}

void RandomStream::Refill() {
  for (size_t block = 0; block < sizeof buffer_ / 64; ++block) {
    uint32_t x[16];
    std::memcpy(x, state_, sizeof x);
    for (int round = 0; round < 10; ++round) {
      Quarter(x, 0, 4, 8, 12);
      Quarter(x, 1, 5, 9, 13);
      Quarter(x, 2, 6, 10, 14);
      Quarter(x, 3, 7, 11, 15);
      Quarter(x, 0, 5, 10, 15);
      Quarter(x, 1, 6, 11, 12);
      Quarter(x, 2, 7, 8, 13);
      Quarter(x, 3, 4, 9, 14);
    }
    uint8_t* out = buffer_ + 64 * block;
    for (int i = 0; i < 16; ++i) {
      uint32_t v = x[i] + state_[i];
      out[4 * i] = static_cast<uint8_t>(v);
      out[4 * i + 1] = static_cast<uint8_t>(v >> 8);
      out[4 * i + 2] = static_cast<uint8_t>(v >> 16);
      out[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
    if (++state_[12] == 0) ++state_[13];
  }
  used_ = 0;
}

void RandomStream::Fill(uint8_t* out, size_t n) {
  while (n > 0) {
    if (used_ == sizeof buffer_) Refill();
    size_t take = std::min(n, sizeof buffer_ - used_);
    std::memcpy(out, buffer_ + used_, take);
    // What was handed out is not kept: a later look at this memory learns nothing
    // of requests already sent.
    std::memset(buffer_ + used_, 0, take);
    used_ += take;
    out += take;
    n -= take;
  }
}

uint16_t RandomStream::Next16() {
  uint8_t b[2];
  Fill(b, sizeof b);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint64_t RandomStream::Next64() {
  uint8_t b[8];
  Fill(b, sizeof b);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace hw
