// Writing arguments back as a parameter text that splits into exactly them, and
// splitting with words that stay whole: what keeps a macro's value inside its argument.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Spawn.h"

namespace hw {
namespace {

TEST(QuoteCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"plain", "HOST=10.0.0.1", "LOSTRATE=5.00%"},
      {"DATATIME=Thursday, December 17, 2026  10:40:10"},
      {""},
      {"", "", "x"},
      {"q\" \"--injected=yes\" \"third"},
      {"\"", "\"\"", "a\"b"},
      {"trailing\\", "two\\\\", "C:\\dir\\file.txt", "\\\"", "\\\\\"x\\\\"},
      {"tab\there", "line\nbreak", "cr\r"},
  };
  for (const auto& args : cases) {
    const std::string text = QuoteCommandLine(args);
    EXPECT_EQ(SplitCommandLine(text), args) << text;
  }
  // Arguments that need no quotes are written as they stand.
  EXPECT_EQ(QuoteCommandLine({"HOST=10.0.0.1", "C:\\dir"}), "HOST=10.0.0.1 C:\\dir");
  EXPECT_EQ(QuoteCommandLine({"EVENT=point is down", ""}), "\"EVENT=point is down\" \"\"");

  // Any characters the quoting rules give a meaning to, in any order.
  std::mt19937 random(19);
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', '\n', '-'};
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(random() % 4);
    for (std::string& a : args)
      for (size_t n = random() % 7; n > 0; --n) a += alphabet[random() % sizeof alphabet];
    const std::string text = QuoteCommandLine(args);
    ASSERT_EQ(SplitCommandLine(text), args) << text;
  }
}

TEST(SplitCommandLine, UnbrokenWordsStayInTheirArgument) {
  static constexpr std::string_view kWords[] = {"<DATE TIME>", "<LOST RATE>"};
  struct {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"DATATIME=<DATE TIME> next", {"DATATIME=<DATE TIME>", "next"}},
      {"<DATE TIME><LOST RATE>", {"<DATE TIME><LOST RATE>"}},
      {"\"in quotes <DATE TIME>\" x", {"in quotes <DATE TIME>", "x"}},
      {"<DATE  TIME> is no word", {"<DATE", "TIME>", "is", "no", "word"}},
      {"a\"b <DATE TIME> c\"d", {"ab <DATE TIME> cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text, kWords), c.args) << c.text;
}

}  // namespace
}  // namespace hw
