/*
 * Converts between the program's stored bytes and Qt strings, with a second pair of functions for
 * line breaks.
 */
#include "ui/TextConvert.h"

#include <QStringDecoder>

namespace hw {

QString FromStored(const std::string& text) {
  // Stateless makes a sequence cut off at the end an error too, so a lone byte E9 falls through to
  // Latin-1.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStored(const QString& text) { return text.toUtf8().toStdString(); }

QString FromStoredLines(const std::string& text) {
  QString s = FromStored(text);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return s;
}

std::string ToStoredLines(const QString& text) {
  QString s = text;
  // Reduced to "\n" first, or "\r\n" would become "\r\r\n" below.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return ToStored(s);
}

}  // namespace hw
