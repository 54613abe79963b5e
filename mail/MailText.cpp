#include "mail/MailText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mail/Base64Codec.h"

namespace hw {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t value = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return length;
}

bool IsAtomText(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Header lines: 78 characters as RFC 5322 recommends, 76 where a line carries an RFC
// 2047 word, 75 for the word itself.
constexpr size_t kLineLimit = 78;
constexpr size_t kEncodedLineLimit = 76;
constexpr size_t kEncodedWordLimit = 75;
// Words up to this length fit a line of 998 characters after any field name of ours;
// longer ones go out as encoded words, which may be cut anywhere.
constexpr size_t kLongestWord = 900;

}  // namespace

std::string FormatMailDate(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long absolute = std::labs(offsetMinutes);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDayNames[local.tm_wday % 7],
                local.tm_mday, kMonthNames[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
  return text;
}

bool IsAsciiText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i++]);
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return out;
}

std::string OneHeaderLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string DisplayName(std::string_view name) {
  bool plain = !name.empty() && IsAtomText(name.front()) && name.back() != ' ';
  for (char c : name) plain = plain && (IsAtomText(c) || c == ' ' || c == '.' || c == '@');
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

bool NeedsEncodedWords(std::string_view name) { return !IsAsciiText(name) || name.size() > kLongestWord; }

HeaderField::HeaderField(std::string_view name) : text_(name) {
  text_ += ':';
  column_ = text_.size();
}

void HeaderField::Put(std::string_view piece, bool encoded) {
  const size_t limit = encoded || lineEncoded_ ? kEncodedLineLimit : kLineLimit;
  if (!first_ && column_ + piece.size() > limit) {
    text_ += "\r\n";
    column_ = 0;
    lineEncoded_ = false;
    if (piece.empty() || piece.front() != ' ') {
      text_ += ' ';
      column_ = 1;
    }
  }
  text_ += piece;
  column_ += piece.size();
  lineEncoded_ = lineEncoded_ || encoded;
  first_ = false;
}

void HeaderField::Append(std::string_view piece) { Put(piece, false); }

void HeaderField::AppendText(std::string_view text) {
  // Pieces of blanks and the word after them; a fold goes before the blanks. Leading
  // blanks stay with the first word and trailing ones with the last, so that no line
  // is only blanks.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    // A piece ends where blanks follow its word and another word follows them.
    if (text[i] == ' ' && text[i - 1] != ' ' && text.find_first_not_of(' ', i) != std::string_view::npos &&
        text.find_first_not_of(' ', start) < i) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  pieces.push_back(text.substr(start));
  bool encode = !IsAsciiText(text);
  for (std::string_view piece : pieces) encode = encode || piece.size() > kLongestWord;
  if (encode) {
    AppendEncoded(text);
    return;
  }
  Put(" " + std::string(pieces[0]), false);
  for (size_t i = 1; i < pieces.size(); ++i) Put(pieces[i], false);
}

void HeaderField::AppendEncoded(std::string_view text) {
  const std::string utf8 = ToUtf8(text);
  // "=?UTF-8?B?" and "?=" take 12 characters of a word; 4 Base64 characters hold 3 bytes.
  const auto wordBytes = [](size_t width) -> size_t { return width > 12 ? (width - 12) / 4 * 3 : 0; };
  for (size_t start = 0; start < utf8.size();) {
    // The word fills what is left of the line behind its blank, or a line of its own
    // when not even its first character fits there.
    size_t width = column_ + 1 < kEncodedLineLimit ? std::min(kEncodedWordLimit, kEncodedLineLimit - column_ - 1) : 0;
    if (!first_ && wordBytes(width) < Utf8SequenceLength(utf8, start)) width = kEncodedWordLimit;
    const size_t bytes = wordBytes(width);
    size_t end = start;
    while (end < utf8.size() && end + Utf8SequenceLength(utf8, end) - start <= bytes)
      end += Utf8SequenceLength(utf8, end);
    if (end == start) end += Utf8SequenceLength(utf8, start);  // never an empty word
    Put(" =?UTF-8?B?" + CBase64Codec::Encode(std::string_view(utf8).substr(start, end - start)) + "?=", true);
    start = end;
  }
}

std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace hw
