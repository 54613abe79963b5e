#pragma once
// Texts that stand on one line of something another program reads: the log file, the
// host list of --list, the headless output. A control character there would end the
// line early or start a false one ("point is up" forged by a host name), so the entry
// rules refuse them (multi-line edits keep their line breaks), and a text that still
// holds one (a name from a reverse lookup, an old configuration file, a description of
// several lines) is written escaped.
#include <string>
#include <string_view>

namespace hw {

// True when text holds a byte below 0x20 or 0x7F (line breaks, tabs, escapes). With
// multiLine, CR, LF and tab count as text: the line breaks of a multi-line edit.
bool HasControlCharacter(std::string_view text, bool multiLine = false);

// text with each control character written as \r, \n, \t or \xHH; other bytes, UTF-8
// and backslashes included, stay as they are.
std::string EscapeControls(std::string_view text);

}  // namespace hw
