#pragma once
// Texts that stand on one line of something another program reads: the log file, the
// host list of --list, the headless output. A control character there would end the
// line early or start a false one ("point is up" forged by a host name), and a
// direction override or a line separator would make a terminal show the line other
// than it is, so the entry rules refuse them (multi-line edits keep their line
// breaks), and a text that still holds one (a name from a reverse lookup, an old
// configuration file, a description of several lines) is written escaped.
#include <string>
#include <string_view>

namespace hw {

// True when text holds a byte below 0x20 or 0x7F (line breaks, tabs, escapes). With
// multiLine, CR, LF and tab count as text: the line breaks of a multi-line edit.
bool HasControlByte(std::string_view text, bool multiLine = false);

// True when text holds what HasControlByte finds, or a C1 control (U+0080 to U+009F),
// the line and paragraph separators (U+2028, U+2029), a direction embedding, override
// or isolate (U+202A to U+202E, U+2066 to U+2069), or bytes that are no UTF-8: a
// stray continuation byte, a sequence cut short, an overlong form (C0 8A), a
// surrogate or a value above U+10FFFF.
bool HasControlCharacter(std::string_view text, bool multiLine = false);

// text with each control byte written as \r, \n, \t or \xHH, each byte that is no
// UTF-8 as \xHH, and each of the other characters HasControlCharacter finds as \uHHHH;
// other bytes, UTF-8 and backslashes included, stay as they are.
std::string EscapeControls(std::string_view text);

}  // namespace hw
