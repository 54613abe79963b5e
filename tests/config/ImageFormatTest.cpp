/*
 * Checks the byte-level reader and writer of the configuration image against bytes spelled out by
 * hand. ImageWriter output is compared with literal bytes and ImageReader is fed from a Fixture or
 * literal arrays, so neither is tested only against the other. Both keep their failure: the reader
 * yields zeros after its first bad read, and the writer takes nothing more after the first value
 * that does not fit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageFixture.h"
#include "config/ImageFormat.h"

namespace hw {
namespace {

using test::Fixture;

TEST(ImageFormat, StringPrefixesFollowTheLengthTable) {
  struct Case {
    size_t length;
    std::vector<uint8_t> prefix;
  };
  // The lengths sit on both sides of each change of form. 254 is the last one-byte prefix because
  // FF announces a longer form; 65533 is the last u16 length because FFFE marks a wide string and
  // FFFF a u32 length. 70000 is 0x00011170, hence 70 11 01 00.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    std::vector<uint8_t> buf(c.length + 16);
    ImageWriter w(buf.data(), buf.size());
    w.String(text);
    ASSERT_FALSE(w.overflowed());
    ASSERT_EQ(w.size(), c.prefix.size() + c.length);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.prefix.size()), c.prefix);
    EXPECT_EQ(StringFieldSize(c.length), w.size());

    Fixture f;
    // The 5A behind the text shows that String took exactly the prefix and the text: stopping a
    // byte early would make U8 return 'a'.
    f.str(text).u8(0x5A);
    ImageReader r(f.bytes.data(), f.bytes.size());
    std::string back;
    ASSERT_TRUE(r.String(&back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(r.U8(), 0x5A);
    EXPECT_TRUE(r.ok());
  }
}

TEST(ImageFormat, IntegersAreLittleEndian) {
  Fixture f;
  f.raw({0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 10, 0, 0, 1});
  ImageReader r(f.bytes.data(), f.bytes.size());
  EXPECT_EQ(r.U16(), 0x1234);
  EXPECT_EQ(r.U32(), 0x12345678u);
  EXPECT_EQ(r.I32(), -2);
  uint32_t raw = r.RawU32();
  const auto* p = reinterpret_cast<const uint8_t*>(&raw);
  EXPECT_EQ(p[0], 10);  // network order stays first octet first
  EXPECT_EQ(p[3], 1);
  EXPECT_TRUE(r.ok());

  uint8_t out[8];
  ImageWriter w(out, sizeof out);
  w.U16(0x1234);
  w.I32(-2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(ImageFormat, WideStringsBecomeUtf8) {
  Fixture f;
  // "Größe", a pair for U+1F600, and a lone high surrogate.
  f.wide(u"Gr\u00f6\u00dfe").wide(std::u16string(u"\xD83D\xDE00")).wide(std::u16string(1, u'\xD800'));
  // One UTF-16 unit of this letter becomes two UTF-8 bytes, so 300 units give 600 bytes. The count
  // of 300 also needs the FF + u16 form inside the wide prefix.
  std::u16string longWide(300, u'\u00e9');
  f.wide(longWide);
  ImageReader r(f.bytes.data(), f.bytes.size());
  std::string a, b, c, d;
  ASSERT_TRUE(r.String(&a) && r.String(&b) && r.String(&c) && r.String(&d));
  EXPECT_EQ(a,
            "Gr\xC3\xB6\xC3\x9F"
            "e");
  EXPECT_EQ(b, "\xF0\x9F\x98\x80");
  // A surrogate without its partner becomes U+FFFD and does not fail the read.
  EXPECT_EQ(c, "\xEF\xBF\xBD");
  EXPECT_EQ(d.size(), 600u);
  EXPECT_EQ(r.offset(), f.bytes.size());
}

TEST(ImageFormat, ReadsNeverPassTheEnd) {
  const std::vector<std::vector<uint8_t>> damaged = {
      {},                                          // nothing at all
      {0x05, 'a', 'b'},                            // length beyond the end
      {0xFF, 0x10},                                // cut inside the u16 length
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // u32 length 4 GiB
      {0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'},       // wide: 2 units need 4 bytes
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00},  // the wide marker twice
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    ImageReader r(damaged[i].data(), damaged[i].size());
    std::string s = "unchanged";
    EXPECT_FALSE(r.String(&s));
    EXPECT_FALSE(r.ok());
    // Once failed, every later read fails and yields zero.
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.ok());
  }
  uint8_t three[3] = {1, 2, 3};
  ImageReader r(three, sizeof three);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(r.ok());
}

TEST(ImageFormat, WriterStopsAtItsCapacity) {
  uint8_t buf[12];
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  // The writer is told of 8 of the 12 bytes; the last four are a guard whose EE a write past the
  // capacity would change.
  ImageWriter w(buf, 8);
  w.U32(1);
  w.String("abcdef");  // needs 7 bytes, 4 left
  w.U8(9);             // fits by size, but the writer has already overflowed
  EXPECT_TRUE(w.overflowed());
  // The refused string leaves nothing behind, not even its length prefix.
  EXPECT_EQ(w.size(), 4u);
  for (int i = 4; i < 12; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
}

}  // namespace
}  // namespace hw
