/*
 * Encodes and decodes the fields of a configuration image over a buffer the caller owns, with a
 * position and a sticky failure flag on each side. Reads pass through Need and writes through Room
 * before memory is touched, so one refused field also stops those after it. Strings build on the
 * integer fields: the length prefix picks the narrow or wide form, and wide text becomes UTF-8 as
 * it is read.
 */
#include "config/ImageFormat.h"

#include <cstring>

namespace hw {

bool ImageReader::Need(size_t n) {
  // The test subtracts because pos_ never passes size_; pos_ + n could wrap for a huge length
  // taken from the image.
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ImageReader::U8() {
  if (!Need(1)) return 0;
  return data_[pos_++];
}

uint16_t ImageReader::U16() {
  if (!Need(2)) return 0;
  uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t ImageReader::U32() {
  if (!Need(4)) return 0;
  uint32_t v =
      data_[pos_] | (data_[pos_ + 1] << 8) | (data_[pos_ + 2] << 16) | (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
  pos_ += 4;
  return v;
}

uint32_t ImageReader::RawU32() {
  if (!Need(4)) return 0;
  uint32_t v;
  std::memcpy(&v, data_ + pos_, 4);
  pos_ += 4;
  return v;
}

// The bytes 05 mean 5, FF 2C 01 mean 300, and FF FE FF 05 mean a wide text of 5 units, hence 10
// bytes. A failed U8 or U16 yields 0, which takes a short branch where ok_ reports the failure.
bool ImageReader::Length(uint32_t* length, bool* wide, bool allowWide) {
  uint8_t b = U8();
  if (b < 0xFF) {
    *length = b;
    return ok_;
  }
  uint16_t w = U16();
  if (w == 0xFFFE) {
    // The wide marker comes once, directly after the first 0xFF.
    if (!allowWide) {
      ok_ = false;
      return false;
    }
    *wide = true;
    return Length(length, wide, false);
  }
  if (w < 0xFFFF) {
    *length = w;
    return ok_;
  }
  *length = U32();
  return ok_;
}

namespace {

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool ImageReader::String(std::string* out) {
  uint32_t length = 0;
  bool wide = false;
  if (!Length(&length, &wide, true)) return false;
  size_t bytes = wide ? static_cast<size_t>(length) * 2 : length;
  if (!Need(bytes)) return false;
  const uint8_t* p = data_ + pos_;
  pos_ += bytes;
  if (out == nullptr) return true;
  if (!wide) {
    out->assign(reinterpret_cast<const char*>(p), length);
    return true;
  }
  out->clear();
  out->reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t unit = p[2 * i] | (p[2 * i + 1] << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length) {
      uint32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i passes
        // the low half.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate has no UTF-8 form: it becomes the replacement character.
    AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  return true;
}

bool ImageReader::SkipString() { return String(nullptr); }

size_t StringFieldSize(size_t length) {
  // Lengths 254, 255, 65533 and 65534 take 255, 258, 65536 and 65541 bytes. The u16 form ends
  // below 0xFFFE because that value and 0xFFFF are markers.
  if (length < 255) return 1 + length;
  if (length < 0xFFFE) return 3 + length;
  return 7 + length;
}

bool ImageWriter::Room(size_t n) {
  if (overflow_ || n > capacity_ - pos_) {
    overflow_ = true;
    return false;
  }
  return true;
}

void ImageWriter::U8(uint8_t v) {
  if (Room(1)) data_[pos_++] = v;
}

void ImageWriter::U16(uint16_t v) {
  if (!Room(2)) return;
  data_[pos_++] = static_cast<uint8_t>(v);
  data_[pos_++] = static_cast<uint8_t>(v >> 8);
}

void ImageWriter::U32(uint32_t v) {
  if (!Room(4)) return;
  for (int i = 0; i < 4; ++i) data_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
}

void ImageWriter::RawU32(uint32_t v) { Bytes(&v, 4); }

void ImageWriter::Bytes(const void* p, size_t n) {
  if (!Room(n)) return;
  // An empty string_view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n > 0) std::memcpy(data_ + pos_, p, n);
  pos_ += n;
}

void ImageWriter::String(std::string_view s) {
  // Room is asked for prefix and text together, so a refused string leaves no lone prefix behind.
  if (!Room(StringFieldSize(s.size())) || s.size() > UINT32_MAX) {
    overflow_ = true;
    return;
  }
  if (s.size() < 255) {
    U8(static_cast<uint8_t>(s.size()));
  } else if (s.size() < 0xFFFE) {
    U8(0xFF);
    U16(static_cast<uint16_t>(s.size()));
  } else {
    U8(0xFF);
    U16(0xFFFF);
    U32(static_cast<uint32_t>(s.size()));
  }
  Bytes(s.data(), s.size());
}

}  // namespace hw
