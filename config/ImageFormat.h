#pragma once
// The byte form of configuration images: little-endian integers and the archive
// string form, with no alignment or separators.
//
// A string is a length prefix and that many bytes: one byte L below 255; 0xFF and L as
// u16 from 255 to 65533; 0xFF, u16 0xFFFF and L as u32 from 65534 on. The wide form
// (0xFF, u16 0xFFFE, then a prefix as above counting UTF-16 code units, then the
// UTF-16LE units) is only read, and turned into UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hw {

// Reads fields from an image without ever passing its end. The first field that does
// not fit marks the reader failed; every later read then fails too and yields zero or
// empty, so a parser may check once after a run of fields.
class ImageReader {
 public:
  ImageReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // The 4 bytes as they stand, as a u32 in memory order (addresses in network order).
  uint32_t RawU32();
  bool String(std::string* out);
  // Checks a string and moves past it without keeping it.
  bool SkipString();

 private:
  bool Need(size_t n);
  bool Length(uint32_t* length, bool* wide, bool allowWide);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Writes fields into a buffer of fixed capacity. A field that does not fit marks the
// writer overflowed; nothing is written past the capacity.
class ImageWriter {
 public:
  ImageWriter(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

  bool overflowed() const { return overflow_; }
  size_t size() const { return pos_; }

  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void RawU32(uint32_t v);
  void String(std::string_view s);
  void Bytes(const void* p, size_t n);

 private:
  bool Room(size_t n);

  uint8_t* data_;
  size_t capacity_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

// The number of bytes String(s) writes for a text of this length.
size_t StringFieldSize(size_t length);

}  // namespace hw
