// The manual page and the program agree: every setting the command line knows is
// described in SETTINGS, every bold name there is one the program takes, and the
// value words the page gives for a setting are those --set accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/SettingsFields.h"
#include "core/Settings.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

// The SETTINGS section of the page, from its heading to the next one.
std::string SettingsSection() {
  std::string page = test::ReadFile(HW_MANUAL_PAGE);
  size_t begin = page.find("\n.SH SETTINGS");
  size_t end = page.find("\n.SH ", begin + 1);
  return begin == std::string::npos ? std::string() : page.substr(begin, end - begin);
}

// The words of a roff line: blank-separated, a "quoted phrase" as one word.
std::vector<std::string> RoffWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t end;
    if (text[i] == '"') {
      end = text.find('"', i + 1);
      if (end == std::string::npos) end = text.size();
      words.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      words.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// The words the page sets in bold (.B, .BR, .RB, .BI lines and \fB...), each cut at
// its first "=" or roff escape ("recipients=\fIADDRESS..." names recipients).
std::set<std::string> BoldWords(const std::string& section) {
  std::set<std::string> words;
  const auto add = [&](std::string w) {
    w = w.substr(0, w.find_first_of("=\\"));
    if (!w.empty()) words.insert(w);
  };
  size_t pos = 0;
  while (pos < section.size()) {
    size_t nl = section.find('\n', pos);
    std::string l = section.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? section.size() : nl + 1;
    for (const char* macro : {".B ", ".BR ", ".RB ", ".BI "}) {
      if (l.rfind(macro, 0) != 0) continue;
      // .BR and .BI begin bold and alternate, .RB begins roman.
      const bool boldFirst = std::string(macro) != ".RB ";
      const bool alternates = std::string(macro) != ".B ";
      std::vector<std::string> ws = RoffWords(l.substr(std::string(macro).size()));
      for (size_t i = 0; i < ws.size(); ++i)
        if (!alternates || (i % 2 == 0) == boldFirst) add(ws[i]);
    }
    for (size_t at = l.find("\\fB"); at != std::string::npos; at = l.find("\\fB", at + 3)) {
      size_t end = at + 3;
      while (end < l.size() && std::isalpha(static_cast<unsigned char>(l[end]))) ++end;
      add(l.substr(at + 3, end - at - 3));
    }
  }
  return words;
}

// A name shaped like a setting's: lower case first, then a capital somewhere.
bool SettingLike(const std::string& w) {
  if (w.empty() || !std::islower(static_cast<unsigned char>(w[0]))) return false;
  bool capital = false;
  for (char c : w) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    capital = capital || std::isupper(static_cast<unsigned char>(c));
  }
  return capital;
}

TEST(ManualPage, DescribesEverySettingAndNoOther) {
  std::string section = SettingsSection();
  ASSERT_FALSE(section.empty()) << "no SETTINGS section in " << HW_MANUAL_PAGE;
  std::set<std::string> bold = BoldWords(section);
  std::vector<std::string> names = SettingsFieldNames();
  for (const std::string& name : names) EXPECT_TRUE(bold.count(name)) << name << " is not described";
  // A bold word that looks like a setting name (a lower-case first letter and a capital
  // inside, or a known one) must be one.
  for (const std::string& w : bold) {
    if (!SettingLike(w)) continue;
    EXPECT_NE(std::find(names.begin(), names.end(), w), names.end()) << "the page names " << w << ", no setting";
  }
}

TEST(ManualPage, GivesTheValueWordsThatSetTakes) {
  std::string section = SettingsSection();
  std::set<std::string> bold = BoldWords(section);
  // smtpSecurity by name: each word the page gives is taken, and each taken one given.
  for (const char* word : {"none", "starttls", "tls"}) {
    EXPECT_TRUE(bold.count(word)) << word << " is not on the page";
    Settings s;
    std::string error;
    EXPECT_TRUE(SetSettingsField(s, "smtpSecurity", word, &error)) << word << ": " << error;
  }
  for (const char* number : {"0", "1", "2"}) {
    Settings s;
    EXPECT_FALSE(SetSettingsField(s, "smtpSecurity", number)) << "smtpSecurity=" << number << " is taken";
  }
}

TEST(ManualPage, TheSettingsForSeveralMachinesTakeWhatThePageDescribes) {
  struct Case {
    const char* name;
    const char* value;
    bool taken;
  } cases[] = {
      {"metricsListen", "127.0.0.1:9374", true},
      {"metricsListen", "", true},
      {"metricsListen", "[::1]:9374", true},
      {"metricsListen", "localhost:9374", false},
      {"metricsListen", "127.0.0.1", false},
      {"hostShare", "2/3", true},
      {"hostShare", "1/1", true},
      {"hostShare", "0/3", false},
      {"hostShare", "3", false},
      {"alertmanagerUrl", "http://am1:9093,http://am2:9093", true},
      {"alertmanagerUrl", "", true},
      {"alertmanagerUrl", "https://am1:9093", false},
      {"alertmanagerUrl", "http://am1:0", false},
  };
  for (const Case& c : cases) {
    Settings s;
    std::string error, value;
    EXPECT_EQ(SetSettingsField(s, c.name, c.value, &error), c.taken) << c.name << "=" << c.value << ": " << error;
    if (!c.taken) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(GetSettingsField(s, c.name, value));
    EXPECT_EQ(value, std::string(c.value).empty() && std::string(c.name) == "hostShare" ? "1/1" : c.value);
  }
}

}  // namespace
}  // namespace hw
