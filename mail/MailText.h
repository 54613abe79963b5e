#pragma once
// Text preparation for mail: the Date header, UTF-8 header words and line endings.
#include <ctime>
#include <string>
#include <string_view>

namespace hw {

// RFC 5322 date with a numeric zone, English names whatever the locale:
// "Thu, 17 Dec 2026 10:40:10 +0100".
std::string FormatMailDate(time_t when);

bool IsAsciiText(std::string_view text);

// Text here is UTF-8; bytes that are not valid UTF-8 are taken as Latin-1 (as the
// windows show them) and converted, so that a message labelled UTF-8 is UTF-8.
std::string ToUtf8(std::string_view text);

// A header value on one line: CR and LF become blanks, so that a value cannot end
// the header or start another one.
std::string OneHeaderLine(std::string_view text);

// ASCII text unchanged; other text as RFC 2047 "=?UTF-8?B?...?=" words of at most
// 75 characters, never splitting a character, folded onto continuation lines.
std::string EncodeHeaderText(std::string_view text);

// Every line ending as CR LF: a bare LF or a bare CR becomes CR LF, since servers
// refuse bare line feeds.
std::string ToCrLf(std::string_view text);

}  // namespace hw
