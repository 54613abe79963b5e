/*
 * Reads a decimal number from typed text; the QString form converts to bytes and calls the other.
 */
#include "ui/dialogs/DialogNumber.h"

#include <limits>

namespace hw {

int32_t ReadDialogNumber(std::string_view text, size_t maxChars) {
  text = text.substr(0, maxChars);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  // The negative side reaches one further: "-2147483649" stops at 2147483648 and returns
  // -2147483648, while "2147483648" returns 2147483647.
  const int64_t limit =
      negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > limit) v = limit;  // saturates; the remaining digits change nothing
  }
  return static_cast<int32_t>(negative ? -v : v);
}

int32_t ReadDialogNumber(const QString& text, size_t maxChars) {
  // Kept in a variable because the view below points into its bytes.
  QByteArray bytes = text.left(static_cast<qsizetype>(maxChars)).toLatin1();
  return ReadDialogNumber(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), maxChars);
}

}  // namespace hw
