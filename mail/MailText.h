#pragma once
// Text preparation for mail: the Date header, folded header fields with their UTF-8
// words and display names, and line endings.
#include <ctime>
#include <string>
#include <string_view>

namespace hw {

// RFC 5322 date with a numeric zone, English names whatever the locale:
// "Thu, 17 Dec 2026 10:40:10 +0100".
std::string FormatMailDate(time_t when);

bool IsAsciiText(std::string_view text);

// Text here is UTF-8; bytes that are not part of a valid UTF-8 sequence are taken as
// Latin-1 (as the windows show them) and converted one by one, so that a UTF-8 template
// holding a Latin-1 host name from an old file keeps both readable, and a message
// labelled UTF-8 is UTF-8.
std::string ToUtf8(std::string_view text);

// A header value on one line: CR and LF become blanks, so that a value cannot end
// the header or start another one.
std::string OneHeaderLine(std::string_view text);

// A display name as it goes before "<address>": as it is when its words cannot change
// how the header parses (atoms and blanks, and the '.' and '@' of an address that is
// shown as its own name, as the alert mails do), otherwise as a quoted-string, so that
// "NOC, Berlin (24/7)" stays one name and one mailbox.
std::string DisplayName(std::string_view name);

// Whether a display name must go out as RFC 2047 words: it is not ASCII, or it is too
// long for any header line.
bool NeedsEncodedWords(std::string_view name);

// One header field, folded as RFC 5322 (2.2.3) asks: a line ends before a piece that
// would take it past 78 characters, or past 76 on a line that carries an RFC 2047 word
// (RFC 2047 section 2), counting the field name. Servers refuse lines of more than 998
// characters, so a long recipient list or subject must never go out on one line.
class HeaderField {
 public:
  explicit HeaderField(std::string_view name);

  // A piece that goes out as it is. A fold before it keeps its leading blank, or adds
  // one where it has none (the next mailbox after a comma). The first piece of the
  // field stays on the field name's line.
  void Append(std::string_view piece);
  // Unstructured text (a subject) after a blank: ASCII text folded at its own blanks;
  // other text, or a word too long for any line, as RFC 2047 words.
  void AppendText(std::string_view text);
  // Text as "=?UTF-8?B?...?=" words after a blank each, every word of at most 75
  // characters and sized to the room left on its line, never splitting a character.
  void AppendEncoded(std::string_view text);

  // The field with its CR LF.
  std::string Text() const { return text_ + "\r\n"; }

 private:
  void Put(std::string_view piece, bool encoded);

  std::string text_;
  size_t column_ = 0;         // characters on the current line
  bool lineEncoded_ = false;  // the current line carries an encoded word
  bool first_ = true;         // nothing after the field name yet
};

// Every line ending as CR LF: a bare LF or a bare CR becomes CR LF, since servers
// refuse bare line feeds.
std::string ToCrLf(std::string_view text);

}  // namespace hw
