#pragma once
// Stored text is bytes (UTF-8 when the program wrote it; a configuration file from
// elsewhere may hold Latin-1). The windows show it as UTF-8 when it is valid UTF-8 and
// as Latin-1 otherwise, and give back UTF-8.
#include <QString>
#include <string>

namespace hw {

QString FromStored(const std::string& text);
std::string ToStored(const QString& text);

// Multi-line fields store their line breaks as CR LF and edit them as "\n".
QString FromStoredLines(const std::string& text);
std::string ToStoredLines(const QString& text);

}  // namespace hw
