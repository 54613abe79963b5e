// Base64, the reply scanner and message composition: pure functions over text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mail/Base64Codec.h"
#include "mail/MailMessage.h"
#include "mail/MailText.h"
#include "mail/SmtpReply.h"

namespace hw {
namespace {

TEST(Base64Codec, EncodesTableOfInputs) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>(i * 7 + 3));
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\xff\x00\xfe", 3), "/wD+"},
      {"s3cret pass", "czNjcmV0IHBhc3M="},
      {hundred,
       "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSLkpmgp661vMPK0djf5u30+wIJEBce"
       "JSwzOkFIT1ZdZGtyeYCHjpWco6qxuA=="},
  };
  CBase64Codec codec;
  for (const auto& c : cases) {
    const std::string& encoded = codec.Base64Encode(c.input);
    EXPECT_EQ(encoded, c.expected) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(encoded.size(), 4 * ((c.input.size() + 2) / 3));
    EXPECT_EQ(CBase64Codec::Encode(c.input), c.expected);
  }
  EXPECT_EQ(codec.Base64Encode(hundred).size(), 136u);
  EXPECT_EQ(codec.Base64Encode(hundred).find_first_of("\r\n"), std::string::npos);
}

TEST(SmtpReply, FindsWholeRepliesAndLeavesTheRest) {
  const struct {
    const char* name;
    std::string bytes;
    SmtpReplyStatus status;
    size_t length;
    int code;
  } cases[] = {
      {"empty", "", SmtpReplyStatus::kIncomplete, 0, 0},
      {"no CR LF yet", "220 ready", SmtpReplyStatus::kIncomplete, 0, 0},
      {"bare LF is not an end", "220 ready\n", SmtpReplyStatus::kIncomplete, 0, 0},
      {"one line", "220 ready\r\n", SmtpReplyStatus::kComplete, 11, 220},
      {"code alone", "250\r\n", SmtpReplyStatus::kComplete, 5, 250},
      {"surplus stays", "250 ok\r\n354 go\r\n", SmtpReplyStatus::kComplete, 8, 250},
      {"first line of many", "250-mx greets\r\n250-SIZE 1", SmtpReplyStatus::kIncomplete, 0, 0},
      {"many lines", "250-mx\r\n250-AUTH LOGIN\r\n250 HELP\r\n334 x\r\n", SmtpReplyStatus::kComplete, 34, 250},
      {"no digits", "hello\r\n", SmtpReplyStatus::kComplete, 7, 0},
      {"short code", "25x\r\n", SmtpReplyStatus::kComplete, 5, 25},
      {"line at the limit", std::string(998, '5') + "\r\n", SmtpReplyStatus::kComplete, 1000, 555},
      {"line over the limit", std::string(999, '5') + "\r\n", SmtpReplyStatus::kTooLong, 0, 0},
      {"unfinished line fills the buffer", "220 " + std::string(996, 'x'), SmtpReplyStatus::kTooLong, 0, 0},
      {"unfinished line just fits", "220 " + std::string(995, 'x'), SmtpReplyStatus::kIncomplete, 0, 0},
  };
  for (const auto& c : cases) {
    const SmtpReplyScan scan = ScanSmtpReply(c.bytes);
    EXPECT_EQ(scan.status, c.status) << c.name;
    if (c.status == SmtpReplyStatus::kComplete) {
      EXPECT_EQ(scan.length, c.length) << c.name;
      EXPECT_EQ(scan.code, c.code) << c.name;
    }
  }
  // A long multi-line reply is read whole up to the reply limit.
  std::string many;
  while (many.size() < kSmtpReplyLimit) many += "250-" + std::string(90, 'e') + "\r\n";
  EXPECT_EQ(ScanSmtpReply(many).status, SmtpReplyStatus::kTooLong);
  EXPECT_EQ(ScanSmtpReply(many.substr(0, 96 * 50) + "250 end\r\n").status, SmtpReplyStatus::kComplete);
}

TEST(MailMessage, BodyGoesOutWithCrLfAndStuffedDots) {
  const struct {
    const char* text;
    const char* body;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {".", ".."},
      {".start\nmid.dle\n.\n..two", "..start\r\nmid.dle\r\n..\r\n...two"},
      {"crlf\r\n.x\r\n", "crlf\r\n..x\r\n"},
      {"bare cr\r.x", "bare cr\r\n..x"},
      {"\n\n.", "\r\n\r\n.."},
  };
  for (const auto& c : cases) {
    CMailMessage message;
    message.SetBody(c.text);
    EXPECT_EQ(message.body, c.body) << c.text;
  }
  // StuffDots alone changes nothing but periods at line starts.
  EXPECT_EQ(CMailMessage::StuffDots("a\n.b\r\n.c."), "a\n..b\r\n..c.");
}

class LocalZone : public testing::Test {
 protected:
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    if (saved.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved.c_str(), 1);
    tzset();
  }

 private:
  std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
};

TEST_F(LocalZone, DateCarriesNumericZone) {
  // 2026-12-17 09:40:10 UTC, a Thursday; the zones are POSIX rules, no tz database needed.
  const time_t when = 1797500410;
  const struct {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "Thu, 17 Dec 2026 09:40:10 +0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Thu, 17 Dec 2026 10:40:10 +0100"},
      {"EST5", "Thu, 17 Dec 2026 04:40:10 -0500"},
      {"IST-5:30", "Thu, 17 Dec 2026 15:10:10 +0530"},
  };
  for (const auto& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(FormatMailDate(when), c.text) << c.zone;
  }
}

TEST_F(LocalZone, AsciiHeaderKeepsClassicLayout) {
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  CMailMessage message;
  message.from = CMailAddress("Monitor", "A");
  message.AddRecipient(CMailAddress("B", "B"));
  message.AddRecipient(CMailAddress("C", "C"));
  message.subject = "host down";
  message.date = 1797500410;
  message.messageId = "1.2@example.org";
  EXPECT_EQ(message.GetHeader(1),
            "From: Monitor <A>\r\nTo: B <B>,C <C>\r\nSubject: host down\r\nDate: Thu, 17 Dec 2026 10:40:10 +0100\r\n"
            "X-Priority: 1\r\nX-MSMail-Priority: High\r\nX-Mailer: CSmtpSession v1.21\r\n"
            "Message-ID: <1.2@example.org>\r\n\r\n");
  message.from.name.clear();
  EXPECT_EQ(message.GetHeader(0),
            "From: A\r\nTo: B <B>,C <C>\r\nSubject: host down\r\nDate: Thu, 17 Dec 2026 10:40:10 +0100\r\n"
            "X-Mailer: CSmtpSession v1.21\r\nMessage-ID: <1.2@example.org>\r\n\r\n");
}

TEST(MailMessage, HeaderValuesStayOnTheirLine) {
  CMailMessage message;
  message.from = CMailAddress("Mon\r\nBcc: x@evil", "a@example.org");
  message.subject = "down\r\nBcc: y@evil";
  const std::string header = message.GetHeader(0);
  EXPECT_EQ(header.find("\r\nBcc"), std::string::npos) << header;
  EXPECT_NE(header.find("Subject: down  Bcc: y@evil\r\n"), std::string::npos) << header;
}

TEST(MailMessage, MessageIdsAreUniqueAndNameTheSenderDomain) {
  CMailMessage message;
  message.from = CMailAddress("", "alerts@example.org");
  const auto idOf = [](const std::string& header) {
    const size_t start = header.find("Message-ID: <");
    return header.substr(start, header.find("\r\n", start) - start);
  };
  const std::string first = idOf(message.GetHeader(0));
  EXPECT_NE(first.find("@example.org>"), std::string::npos) << first;
  EXPECT_NE(first, idOf(message.GetHeader(0)));
}

TEST(MailMessage, NonAsciiTextIsDeclaredAndEncoded) {
  CMailMessage message;
  message.from = CMailAddress("Überwachung", "a@example.org");
  message.AddRecipient(CMailAddress("b@example.org", "b@example.org"));
  message.subject = "Hôte injoignable";
  message.SetBody("Zustand: gestört");
  const std::string header = message.GetHeader(0);
  EXPECT_NE(header.find("From: =?UTF-8?B?w5xiZXJ3YWNodW5n?= <a@example.org>\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("To: b@example.org <b@example.org>\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Subject: =?UTF-8?B?SMO0dGUgaW5qb2lnbmFibGU=?=\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\n"),
            std::string::npos)
      << header;

  // Only the body is non-ASCII: declared, but the header texts stay as they are.
  CMailMessage bodyOnly;
  bodyOnly.subject = "plain";
  bodyOnly.SetBody("gestört");
  EXPECT_NE(bodyOnly.GetHeader(0).find("Subject: plain\r\n"), std::string::npos);
  EXPECT_NE(bodyOnly.GetHeader(0).find("charset=UTF-8"), std::string::npos);

  CMailMessage ascii;
  ascii.subject = "plain";
  ascii.SetBody("plain");
  EXPECT_EQ(ascii.GetHeader(0).find("MIME-Version"), std::string::npos);
}

TEST(MailText, EncodedWordsStayShortAndWhole) {
  // 40 two-byte characters: 80 bytes, more than one 45-byte word holds.
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "é";
  const std::string encoded = EncodeHeaderText(longText);
  size_t start = 0;
  int words = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n ", start);
    if (end == std::string::npos) end = encoded.size();
    const std::string word = encoded.substr(start, end - start);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    // 44 bytes (22 characters) fit the first word; a character is never split.
    if (words == 0) {
      EXPECT_EQ(word, "=?UTF-8?B?" + CBase64Codec::Encode(longText.substr(0, 44)) + "?=");
    }
    ++words;
    start = end == encoded.size() ? end : end + 3;
  }
  EXPECT_EQ(words, 2);
  EXPECT_EQ(EncodeHeaderText("plain ascii"), "plain ascii");
  // Text that is not UTF-8 is taken as Latin-1: "caf\xe9" is "café".
  EXPECT_EQ(EncodeHeaderText("caf\xe9"), "=?UTF-8?B?" + CBase64Codec::Encode("café") + "?=");
}

}  // namespace
}  // namespace hw
