#include <gtest/gtest.h>

#include <cstring>

#include "platform/RandomStream.h"

namespace hw {
namespace {

// RFC 8439, 2.3.2: the block function's test vector (key 00..1f, block counter 1,
// nonce 00:00:00:09:00:00:00:4a:00:00:00:00). Its 32-bit counter and 96-bit nonce are
// the 64-bit counter and 64-bit nonce here, word for word.
TEST(RandomStream, BlockFunctionGivesTheKnownKeystream) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  const uint8_t nonce[8] = {0x00, 0x00, 0x00, 0x4a, 0x00, 0x00, 0x00, 0x00};
  RandomStream stream(key, nonce, 1 | (uint64_t{0x09000000} << 32));
  const uint8_t expected[64] = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3,
                                0x20, 0x71, 0xc4, 0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22,
                                0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e, 0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa,
                                0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2, 0xb5, 0x12, 0x9c, 0xd1,
                                0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e};
  uint8_t got[64];
  // Taken in uneven pieces: the buffer hands the stream out without gaps or repeats.
  stream.Fill(got, 5);
  stream.Fill(got + 5, 59);
  EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0);
}

TEST(RandomStream, TwoStreamsKeyedFromTheSystemDiffer) {
  RandomStream a, b;
  EXPECT_NE(a.Next64(), b.Next64());
}

}  // namespace
}  // namespace hw
