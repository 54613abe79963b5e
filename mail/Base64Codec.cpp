/*
 * Turns bytes into Base64 text, three bytes to four characters. Both public methods share
 * EncodeInto and differ in whether the result lands in the codec's reused buffer or a new string.
 */
#include "mail/Base64Codec.h"

namespace hw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EncodeInto(const uint8_t* data, size_t length, std::string& out) {
  out.clear();
  out.reserve(4 * (length / 3) + (length % 3 != 0 ? 4 : 0));
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "Man" is 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const size_t rest = length - i;
  if (rest == 0) return;
  // The missing bytes count as zero; padding stands for the characters they would give.
  const uint32_t group = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
  // A lone "M" (0x4D) gives 19 and 16, so "TQ==".
  out.push_back(kAlphabet[(group >> 18) & 63]);
  out.push_back(kAlphabet[(group >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
  out.push_back('=');
}

}  // namespace

// data must not point into an earlier result: that buffer is cleared before data is read.
const std::string& CBase64Codec::Base64Encode(const uint8_t* data, size_t length) {
  EncodeInto(data, length, encoded);
  return encoded;
}

std::string CBase64Codec::Encode(std::string_view bytes) {
  std::string out;
  EncodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  return out;
}

}  // namespace hw
