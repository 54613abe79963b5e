#pragma once
// Numbers typed into the dialogs are read as the C library's atoi reads them: leading
// blanks skipped, an optional sign, then the digits up to the first other character;
// a text without leading digits is 0. Only the first maxChars characters count (the
// size of the field's buffer). Values beyond the 32-bit range saturate instead of
// wrapping, so a long row of digits never turns into some unrelated number.
#include <QString>
#include <cstdint>
#include <string_view>

namespace hw {

int32_t ReadDialogNumber(std::string_view text, size_t maxChars = 255);
int32_t ReadDialogNumber(const QString& text, size_t maxChars = 255);

}  // namespace hw
