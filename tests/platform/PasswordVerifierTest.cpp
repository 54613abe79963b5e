// The stored form of the listener's password: it checks the password it was made from
// and nothing else, carries its own salt and count, and a damaged one checks nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/PasswordVerifier.h"

namespace hw {
namespace {

// The smallest count the reader takes keeps these tests quick; the count travels in
// the text, so the check does not depend on it.
constexpr uint32_t kQuick = kPasswordMinIterations;

TEST(PasswordVerifierTest, ChecksThePasswordItWasMadeFromAndNoOther) {
  const std::string v = MakePasswordVerifier("correct horse", kQuick);
  ASSERT_EQ(v.rfind("pbkdf2-sha256$1000$", 0), 0u) << v;
  EXPECT_EQ(v.find("correct horse"), std::string::npos);
  EXPECT_TRUE(IsPasswordVerifier(v));
  EXPECT_TRUE(CheckPasswordVerifier(v, "correct horse"));
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse", "correct horse\n"})
    EXPECT_FALSE(CheckPasswordVerifier(v, wrong)) << wrong;
  // A fresh salt each time: the same password never gives the same text.
  const std::string again = MakePasswordVerifier("correct horse", kQuick);
  EXPECT_NE(again, v);
  EXPECT_TRUE(CheckPasswordVerifier(again, "correct horse"));
  // The default count is the one written.
  EXPECT_EQ(MakePasswordVerifier("x").rfind("pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$", 0), 0u);
}

TEST(PasswordVerifierTest, AKnownTextChecksOnAnyMachine) {
  // Made elsewhere (Python's hashlib.pbkdf2_hmac: "secret", salt "0123456789abcdef",
  // 1000 rounds), as a file exported on another machine carries it.
  const std::string fixed = "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$tiKWHy4FAGCWE8gn6GtKhaxD2OeeAUUWXFT/p1aaNl8=";
  EXPECT_TRUE(CheckPasswordVerifier(fixed, "secret"));
  EXPECT_FALSE(CheckPasswordVerifier(fixed, "Secret"));
}

TEST(PasswordVerifierTest, ADamagedTextChecksNothing) {
  const std::string v = MakePasswordVerifier("pw", kQuick);
  const size_t hash = v.rfind('$');
  const std::string cases[] = {
      "",
      "pw",
      "pbkdf2-sha1" + v.substr(v.find('$')),
      "pbkdf2-sha256$999$" + v.substr(v.find('$', 14) + 1),    // under the least count
      "pbkdf2-sha256$x1000$" + v.substr(v.find('$', 14) + 1),  // no number
      v.substr(0, hash) + "$" + v.substr(hash + 2),            // hash cut
      v.substr(0, hash) + "$!!!!" + v.substr(hash + 5),        // not Base64
      v.substr(0, hash),                                       // no hash
      v + "$",                                                 // a fifth part
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(IsPasswordVerifier(c)) << c;
    EXPECT_FALSE(CheckPasswordVerifier(c, "pw")) << c;
  }
}

TEST(PasswordVerifierTest, TheRepeatedCheckKnowsOnlyTheMatchingPassword) {
  PasswordCheck check(MakePasswordVerifier("right", kQuick));
  EXPECT_FALSE(check.Matches("wrong"));
  EXPECT_TRUE(check.Matches("right"));
  EXPECT_TRUE(check.Matches("right"));  // known again without the slow hash
  EXPECT_FALSE(check.Matches("wrong"));
  EXPECT_FALSE(check.Matches(""));
  PasswordCheck none("not a stored form");
  EXPECT_FALSE(none.Matches("not a stored form"));
}

}  // namespace
}  // namespace hw
