// Base64, the reply scanner and message composition: pure functions over text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mail/Base64Codec.h"
#include "mail/MailMessage.h"
#include "mail/MailText.h"
#include "mail/SmtpReply.h"

namespace hw {
namespace {

// The lines of a header block, without their CR LF.
std::vector<std::string> HeaderLines(const std::string& header) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    lines.push_back(header.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A field's value with its folds undone: a CR LF before a blank goes (RFC 5322 2.2.3).
std::string FieldValue(const std::string& header, const std::string& name) {
  // The search takes the first "name: " anywhere in the header, not just at a line start, so the
  // name must not turn up earlier inside another value.
  const size_t start = header.find(name + ": ");
  if (start == std::string::npos) return "(no " + name + ")";
  std::string value;
  for (size_t i = start + name.size() + 2; i < header.size(); ++i) {
    if (header.compare(i, 2, "\r\n") == 0) {
      if (i + 2 >= header.size() || (header[i + 2] != ' ' && header[i + 2] != '\t')) break;
      // Together with the loop's own step this skips CR and LF but keeps the blank after them:
      // "a,\r\n b" reads as "a, b".
      ++i;
      continue;
    }
    value.push_back(header[i]);
  }
  return value;
}

// The text of a value made of "=?UTF-8?B?...?=" words; the blanks between words go.
std::string DecodedWords(const std::string& value) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Ten is the length of the "=?UTF-8?B?" marker. Text outside the words, such as an address after
  // a display name, is dropped without notice.
  for (size_t start = value.find("=?UTF-8?B?"); start != std::string::npos; start = value.find("=?UTF-8?B?", start)) {
    const size_t end = value.find("?=", start + 10);
    if (end == std::string::npos) return text + "(unfinished word)";
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = start + 10; i < end && value[i] != '='; ++i) {
      bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(value[i]));
      // Six bits arrive per character and a byte leaves once eight are waiting. For "Zg==" Z is 25
      // and g is 32: 12 bits are held, the top eight give 102, an 'f', and the four left over are
      // never used.
      if ((count += 6) >= 8) text.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
    }
    start = end + 2;
  }
  return text;
}

TEST(Base64Codec, EncodesTableOfInputs) {
  std::string hundred;
  // The values wrap at 256: i = 36 gives 255 and i = 37 gives 262, stored as 6. The input thus
  // holds bytes above 127, which would go wrong if they were shifted as negative chars.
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
    // Four characters per started group of three bytes: the 11 bytes of "s3cret pass" make (11 +
    // 2) / 3 = 4 groups and 16 characters.
    EXPECT_EQ(encoded.size(), 4 * ((c.input.size() + 2) / 3));
    EXPECT_EQ(CBase64Codec::Encode(c.input), c.expected);
  }
  EXPECT_EQ(codec.Base64Encode(hundred).size(), 136u);
  EXPECT_EQ(codec.Base64Encode(hundred).find_first_of("\r\n"), std::string::npos);
}

TEST(SmtpReply, FindsWholeRepliesAndLeavesTheRest) {
  // The code is read from at most three leading digits: "25x" gives 25, "hello" gives 0. A hyphen
  // after the code announces another line, so "many lines" counts 8 + 16 + 10 = 34 bytes and
  // leaves "334 x" alone. One line may take 1000 bytes with its CR LF, hence 998 digits pass and
  // 999 do not.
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
  // The cut falls on a line end, after 50 lines of 96 bytes. With a closing line added the reply
  // must pass, which shows that the 1000 bytes bound a line and not the whole reply.
  EXPECT_EQ(ScanSmtpReply(many.substr(0, 96 * 50) + "250 end\r\n").status, SmtpReplyStatus::kComplete);
}

TEST(MailMessage, BodyGoesOutWithCrLfAndStuffedDots) {
  // LF, CR LF and a lone CR each become one CR LF, and a period is doubled at the start of the
  // text as well as after a break. Without the doubling a line of "." would end the message in the
  // middle of DATA.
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

// TZ belongs to the whole process, so tests that change it go through this fixture, which puts the
// old value back for the tests that follow.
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
  // Taken when the fixture object is built, before the test body can call SetZone. It is a copy
  // because a later setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
};

TEST_F(LocalZone, DateCarriesNumericZone) {
  // 2026-12-17 09:40:10 UTC, a Thursday; the zones are POSIX rules, no tz database needed.
  const time_t when = 1797500410;
  // POSIX zones count hours west of Greenwich, so CET-1 lies east and prints +0100, while EST5
  // prints -0500. IST-5:30 checks the minutes: 09:40 + 5:30 = 15:10. The CET rule has summer time
  // from March to October, so a December date takes the standard offset.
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
  // Date and id are given so that the whole header can be compared; without an id GetHeader makes
  // a new one for each call.
  message.date = 1797500410;
  message.messageId = "1.2@example.org";
  // A priority of 1 adds the two priority lines, and 0 leaves them out below. Recipients that fit
  // on one line are joined by a comma without a blank.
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
  // CR and LF each turn into a blank, which is why two stand before "Bcc".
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
  // The message has not changed between the calls, yet the id has: a caller that needs the header
  // twice must keep the text or set messageId.
  EXPECT_NE(first, idOf(message.GetHeader(0)));
}

TEST(MailMessage, NonAsciiTextIsDeclaredAndEncoded) {
  CMailMessage message;
  message.from = CMailAddress("Überwachung", "a@example.org");
  message.AddRecipient(CMailAddress("b@example.org", "b@example.org"));
  message.subject = "Hôte injoignable";
  message.SetBody("Zustand: gestört");
  const std::string header = message.GetHeader(0);
  // Only the display name is encoded. The address has to stay plain, as encoded words are not
  // allowed inside an address.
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

TEST(MailMessage, DisplayNamesWithSpecialsStayOneMailbox) {
  // Unquoted, the comma in "NOC, Berlin" would split one mailbox in two. Quoted names get a
  // backslash before each quote and backslash; a period alone, as in "V3.03", needs no quotes. A
  // non-ASCII name becomes an encoded word instead, which hides its comma in the base64 text.
  const struct {
    const char* name;
    const char* from;
  } cases[] = {
      {"NOC, Berlin (24/7)", "From: \"NOC, Berlin (24/7)\" <noc@example.org>"},
      {"Say \"hi\" \\o/", "From: \"Say \\\"hi\\\" \\\\o/\" <noc@example.org>"},
      {"<admin>", "From: \"<admin>\" <noc@example.org>"},
      {"Ops; Night: shift", "From: \"Ops; Night: shift\" <noc@example.org>"},
      {" padded", "From: \" padded\" <noc@example.org>"},
      {"Monitor", "From: Monitor <noc@example.org>"},
      {"Hostwarden V3.03", "From: Hostwarden V3.03 <noc@example.org>"},
      // An address shown as its own name keeps the layout of the alert mails.
      {"noc@example.org", "From: noc@example.org <noc@example.org>"},
      {"M\xc3\xbcller, Team", "From: =?UTF-8?B?TcO8bGxlciwgVGVhbQ==?= <noc@example.org>"},
  };
  for (const auto& c : cases) {
    CMailMessage message;
    message.from = CMailAddress(c.name, "noc@example.org");
    EXPECT_EQ(HeaderLines(message.GetHeader(0))[0], c.from) << c.name;
  }
}

TEST(MailMessage, LongHeadersFoldAfterCommasAndAtBlanks) {
  CMailMessage message;
  message.from = CMailAddress("Monitor", "mon@example.org");
  for (const char* team : {"a", "b", "c"}) {
    // Each mailbox takes 29 + 1 + 31 = 61 characters, so a second one cannot join the first within
    // 78 and the list must fold after each comma.
    const std::string address = std::string("operations-team-") + team + "@example.org";
    message.AddRecipient(CMailAddress(address, address));
  }
  message.subject =
      "the host of 192.168.100.200 (core switch, second floor server room of building B) is down since 10:40";
  const std::vector<std::string> lines = HeaderLines(message.GetHeader(0));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "To: operations-team-a@example.org <operations-team-a@example.org>,");
  EXPECT_EQ(lines[2], " operations-team-b@example.org <operations-team-b@example.org>,");
  EXPECT_EQ(lines[3], " operations-team-c@example.org <operations-team-c@example.org>");
  // This line is exactly 78 characters long, so " building" has to move down. The blank at the
  // fold opens the next line, and undoing the fold gives back the subject unchanged.
  EXPECT_EQ(lines[4], "Subject: the host of 192.168.100.200 (core switch, second floor server room of");
  EXPECT_EQ(lines[5], " building B) is down since 10:40");
}

TEST(MailMessage, EncodedHeaderLinesStayWithin76Characters) {
  // The literal is cut after some escapes because a hex escape swallows every hex digit that
  // follows: "\x9c" directly before "berwachung" would take in the b.
  const std::string name =
      "\xc3\x9c"
      "berwachung der Rechenzentren in S\xc3\xbc"
      "ddeutschland und \xc3\x96sterreich";
  std::string subject = "H\xc3\xb4te injoignable depuis ce matin:";
  for (int i = 0; i < 6; ++i) subject += " l'\xc3\xa9quipement num\xc3\xa9ro " + std::to_string(i);
  CMailMessage message;
  message.from = CMailAddress(name, "monitoring@example.org");
  message.AddRecipient(CMailAddress("ops@example.org", "ops@example.org"));
  message.AddRecipient(CMailAddress(name, "second@example.org"));
  message.subject = subject;
  const std::string header = message.GetHeader(0);
  for (const std::string& line : HeaderLines(header)) {
    EXPECT_LE(line.size(), line.find("=?") != std::string::npos ? 76u : 78u) << line;
  }
  // Readers drop the blanks between neighbouring encoded words, as DecodedWords does, so this
  // matches only if the subject's own blanks are inside the words.
  EXPECT_EQ(DecodedWords(FieldValue(header, "Subject")), subject);
  const std::string from = FieldValue(header, "From");
  EXPECT_EQ(DecodedWords(from), name);
  EXPECT_EQ(from.substr(from.rfind("?=")), "?= <monitoring@example.org>");
  const std::string to = FieldValue(header, "To");
  EXPECT_EQ(to.substr(0, to.find("=?")), "ops@example.org <ops@example.org>, ");
  EXPECT_EQ(DecodedWords(to), name);
}

TEST(MailText, EncodedWordsStayShortAndWhole) {
  // 40 two-byte characters: 80 bytes, more than one word holds.
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "\xc3\xa9";
  HeaderField field("Subject");
  field.AppendEncoded(longText);
  const std::string encoded = field.Text();
  std::vector<std::string> words;
  for (size_t start = encoded.find("=?"); start != std::string::npos; start = encoded.find("=?", start)) {
    const size_t end = encoded.find("?=", start + 10) + 2;
    words.push_back(encoded.substr(start, end - start));
    start = end;
  }
  // After "Subject: " a line of 76 has 67 characters left. The word's frame takes 12, and the 55
  // remaining hold 13 groups of four, or 39 bytes. Two-byte characters make that 38; the other 42
  // bytes fit in the second word.
  ASSERT_EQ(words.size(), 2u) << encoded;
  for (const std::string& word : words) {
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(DecodedWords(word).size() % 2, 0u) << word;  // a character is never split
  }
  // The first word has the room left after "Subject: ": 38 bytes, 19 characters.
  EXPECT_EQ(words[0], "=?UTF-8?B?" + CBase64Codec::Encode(longText.substr(0, 38)) + "?=");
  EXPECT_EQ(DecodedWords(encoded), longText);

  HeaderField ascii("Subject");
  ascii.AppendText("plain ascii");
  EXPECT_EQ(ascii.Text(), "Subject: plain ascii\r\n");
  // Text that is not UTF-8 is taken as Latin-1: "caf\xe9" is "caf\xc3\xa9".
  HeaderField latin1("Subject");
  latin1.AppendText("caf\xe9");
  EXPECT_EQ(latin1.Text(), "Subject: =?UTF-8?B?" + CBase64Codec::Encode("caf\xc3\xa9") + "?=\r\n");
}

TEST(MailText, StrayBytesAreLatin1AndValidSequencesStayUtf8) {
  // The choice is made sequence by sequence, not once for the whole text. A stray byte becomes
  // two: 0xE9 gives 0xC3 0xA9. In "\xfc\xe2\x82\xac" only the first byte is stray; the three after
  // it form a valid sequence and are kept.
  const struct {
    const char* text;
    const char* utf8;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\xc3\xa9 is down", "Caf\xc3\xa9 is down"},
      {"caf\xe9", "caf\xc3\xa9"},
      // A UTF-8 template with a Latin-1 name from an old file.
      {"Caf\xc3\xa9 is down / M\xfcller", "Caf\xc3\xa9 is down / M\xc3\xbcller"},
      {"\xfc\xe2\x82\xac", "\xc3\xbc\xe2\x82\xac"},  // stray byte, then a whole euro sign
      {"end \xc3", "end \xc3\x83"},                  // a sequence cut short
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // an overlong form is two stray bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.text), c.utf8) << c.text;
  CMailMessage message;
  message.SetBody("Caf\xc3\xa9 is down\nM\xfcller");
  EXPECT_EQ(message.body, "Caf\xc3\xa9 is down\r\nM\xc3\xbcller");
}

}  // namespace
}  // namespace hw
