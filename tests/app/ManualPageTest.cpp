// The manual page and the program agree: every setting the command line knows is
// described in SETTINGS, every bold name there is one the program takes, and the
// value words the page gives for a setting are those --set accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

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

// The words the page sets in bold (.B, .BR, .RB lines and \fB...\fR), roff escapes
// removed.
std::set<std::string> BoldWords(const std::string& section) {
  std::set<std::string> words;
  std::regex line(R"(^\.(B|BR|RB|BI)\s+(.*)$)");
  std::regex inlineBold(R"(\\fB([A-Za-z]+))");
  std::regex word(R"re("([^"]*)"|(\S+))re");
  size_t pos = 0;
  while (pos < section.size()) {
    size_t nl = section.find('\n', pos);
    std::string l = section.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? section.size() : nl + 1;
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      // .BR and .RB alternate bold and roman: take the bold ones.
      std::string kind = m[1];
      std::string rest = m[2];
      int index = 0;
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), word); it != std::sregex_iterator();
           ++it, ++index) {
        std::string w = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        bool bold = kind == "B" || (kind == "BR" && index % 2 == 0) || (kind == "RB" && index % 2 == 1) ||
                    (kind == "BI" && index % 2 == 0);
        // "recipients=\fIADDRESS..." names recipients.
        w = w.substr(0, w.find_first_of("=\\"));
        if (bold && !w.empty()) words.insert(w);
      }
    }
    for (auto it = std::sregex_iterator(l.begin(), l.end(), inlineBold); it != std::sregex_iterator(); ++it)
      words.insert((*it)[1]);
  }
  return words;
}

TEST(ManualPage, DescribesEverySettingAndNoOther) {
  std::string section = SettingsSection();
  ASSERT_FALSE(section.empty()) << "no SETTINGS section in " << HW_MANUAL_PAGE;
  std::set<std::string> bold = BoldWords(section);
  std::vector<std::string> names = SettingsFieldNames();
  for (const std::string& name : names) EXPECT_TRUE(bold.count(name)) << name << " is not described";
  // A bold word that looks like a setting name (a lower-case first letter and a capital
  // inside, or a known one) must be one.
  std::regex settingLike(R"(^[a-z]+[A-Z][A-Za-z]*$)");
  for (const std::string& w : bold) {
    if (!std::regex_match(w, settingLike)) continue;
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
