#include "core/LineText.h"

#include <algorithm>

namespace hw {
namespace {

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

}  // namespace

bool HasControlCharacter(std::string_view text, bool multiLine) {
  return std::any_of(text.begin(), text.end(), [multiLine](char c) {
    return IsControl(c) && !(multiLine && (c == '\r' || c == '\n' || c == '\t'));
  });
}

std::string EscapeControls(std::string_view text) {
  if (!HasControlCharacter(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (!IsControl(c)) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace hw
