#include "core/LineText.h"

#include <algorithm>
#include <cstdint>

namespace hw {
namespace {

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are no UTF-8 (the byte is then taken alone).
size_t Utf8At(std::string_view text, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t n = 0;
  uint32_t v = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's bounds: no overlong form
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    v = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    v = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    v = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = b(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  *cp = v;
  return n;
}

// The characters above ASCII that must not stand on a line as they are.
bool IsLineBreakerCodePoint(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool Allowed(char c, bool multiLine) { return multiLine && (c == '\r' || c == '\n' || c == '\t'); }

}  // namespace

bool HasControlByte(std::string_view text, bool multiLine) {
  return std::any_of(text.begin(), text.end(), [multiLine](char c) { return IsControl(c) && !Allowed(c, multiLine); });
}

bool HasControlCharacter(std::string_view text, bool multiLine) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8At(text, i, &cp);
    if (n == 0) return true;
    if (n == 1 && IsControl(text[i]) && !Allowed(text[i], multiLine)) return true;
    if (n > 1 && IsLineBreakerCodePoint(cp)) return true;
    i += n;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  if (!HasControlCharacter(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  const auto hexByte = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  };
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8At(text, i, &cp);
    const char c = text[i];
    if (n == 0) {
      hexByte(static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    if (n == 1 && c == '\r') {
      out += "\\r";
    } else if (n == 1 && c == '\n') {
      out += "\\n";
    } else if (n == 1 && c == '\t') {
      out += "\\t";
    } else if (n == 1 && IsControl(c)) {
      hexByte(static_cast<unsigned char>(c));
    } else if (n > 1 && IsLineBreakerCodePoint(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace hw
