/*
 * Exercises three pieces that the dialogs share: reading a number from field text, converting
 * stored bytes to and from QString, and stepping a number field with its arrows. The number reader
 * and the arrows are each driven by a table of rows run through one loop, so a new case is one
 * more row. The last test sends real Qt clicks and key presses to the widget and then reads back
 * its text.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "ui/TextConvert.h"
#include "ui/dialogs/DialogNumber.h"
#include "ui/widgets/ArrowNumberEdit.h"

namespace hw {
namespace {

TEST(DialogNumber, ReadsAsAtoiDoesAndSaturates) {
  struct Case {
    const char* text;
    size_t maxChars;
    // The bounds are those of int32_t: 2147483648 is one too many and must read as 2147483647.
    int32_t expected;
  } cases[] = {
      {"42", 255, 42},
      {"   -17xyz", 255, -17},
      {"+8", 255, 8},
      {"\t 5 6", 255, 5},
      {"abc", 255, 0},
      {"", 255, 0},
      {"-", 255, 0},
      {"12345", 3, 123},  // only the field's characters count
      {"99999999999999999999", 255, 2147483647},
      {"-99999999999999999999", 255, -2147483647 - 1},
      {"2147483648", 255, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDialogNumber(std::string_view(c.text), c.maxChars), c.expected) << c.text;
    // Both overloads run on every row, so the QString reader cannot drift from the
    // std::string_view one.
    EXPECT_EQ(ReadDialogNumber(QString::fromLatin1(c.text), c.maxChars), c.expected) << c.text;
  }
}

TEST(TextConvert, Utf8WhenValidElseLatin1AndLinesAsCrLf) {
  // The literals are split before the final e because a hex escape takes in every hex digit after
  // it, and e is one.
  EXPECT_EQ(FromStored("Gr\xC3\xBC\xC3\x9F"
                       "e"),
            QString::fromUtf8("Grüße"));
  // Not valid UTF-8: each byte is a Latin-1 character, nothing is lost.
  EXPECT_EQ(FromStored("Gr\xFC\xDF"
                       "e"),
            QString::fromUtf8("Grüße"));
  EXPECT_EQ(ToStored(QString::fromUtf8("Grüße")),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(FromStoredLines("one\r\ntwo\r\n"), QString("one\ntwo\n"));
  EXPECT_EQ(ToStoredLines("one\ntwo"), "one\r\ntwo");
  EXPECT_EQ(ToStoredLines("a\r\nb"), "a\r\nb");  // never CR CR LF
}

TEST(ArrowNumberEdit, ArrowsReadTheTextAndKeepTheirRange) {
  struct Case {
    const char* text;
    int step;
    // Both ends can be reached: 65000 + 1000 stops at 65500, and 500 - 1000 stops at 12. Text
    // without a number counts as 0, so "abc" gives 1 in either direction when min is 1.
    int64_t min, max;
    bool up;
    const char* expected;
  } cases[] = {
      {"1", 1, 1, ArrowButtons::kNoMax, false, "1"},  // never below 1
      {"0", 1, 1, ArrowButtons::kNoMax, true, "1"},
      {"abc", 1, 1, ArrowButtons::kNoMax, true, "1"},
      {"abc", 1, 1, ArrowButtons::kNoMax, false, "1"},
      {"41", 1, 1, ArrowButtons::kNoMax, true, "42"},
      {"65000", 1000, 12, 65500, true, "65500"},
      {"500", 1000, 12, 65500, false, "12"},
      {"2147483647", 1, 1, ArrowButtons::kNoMax, true, "2147483647"},
  };
  for (const Case& c : cases) {
    ArrowNumberEdit field(c.step, c.min, c.max);
    field.setText(c.text);
    if (c.up)
      QTest::mouseClick(field.arrows()->upButton(), Qt::LeftButton);
    else
      QTest::mouseClick(field.arrows()->downButton(), Qt::LeftButton);
    EXPECT_EQ(field.text(), QString(c.expected)) << c.text << (c.up ? " up" : " down");
  }
  ArrowNumberEdit keys;
  keys.setText("7");
  QTest::keyClick(keys.lineEdit(), Qt::Key_Up);
  EXPECT_EQ(keys.text(), "8");
  keys.setEnabled(false);
  // StepUp is called directly, so the check does not depend on Qt withholding clicks and keys from
  // a disabled widget.
  keys.arrows()->StepUp();
  EXPECT_EQ(keys.text(), "8");  // a disabled field keeps its text
}

}  // namespace
}  // namespace hw
