#pragma once
// An IPv6 address as the wire and the socket calls hold it: 16 bytes, most significant
// first. A plain value; the host record keeps one behind its own lock-free guard.
#include <array>
#include <cstdint>
#include <cstring>

namespace hw {

struct Ip6Address {
  std::array<uint8_t, 16> bytes{};

  bool IsZero() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }
  // The two halves as numbers: the /64 prefix and the interface part.
  uint64_t High() const { return Word(0); }
  uint64_t Low() const { return Word(8); }
  static Ip6Address FromHalves(uint64_t high, uint64_t low) {
    Ip6Address a;
    for (int i = 0; i < 8; ++i) {
      a.bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
      a.bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    return a;
  }
  bool operator==(const Ip6Address& o) const { return bytes == o.bytes; }
  bool operator!=(const Ip6Address& o) const { return bytes != o.bytes; }
  // Numeric order (the host list's sort).
  bool operator<(const Ip6Address& o) const { return std::memcmp(bytes.data(), o.bytes.data(), 16) < 0; }

 private:
  uint64_t Word(int at) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[at + i];
    return v;
  }
};

}  // namespace hw
