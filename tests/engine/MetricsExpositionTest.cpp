// The /metrics text against the formats, read back by a parser of the test's own, and
// the exporter's counters across edits that set a host's counts back.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "core/HostEntry.h"
#include "engine/MetricsExposition.h"
#include "platform/Gzip.h"

namespace hw {
namespace {

// Renders host snapshots as metrics text and reads them back with a strict parser, so that most
// checks rest on the format's rules and the parsed values. A snapshot goes through
// ContinueSnapshot, which carries totals in a MetricsCounters from one scrape to the next and
// returns a view; RenderMetrics writes that view whole and MetricsBody in pieces. Totals go on
// from scrape to scrape just as long as the same counters object is passed in. Parse records a
// broken rule as a test failure and returns the samples, which the tests then pick by name.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The lead byte gives the length of a character and the bytes after it must have the form
// 10xxxxxx. E2 98 83 passes: E2 >> 4 is 14, so three bytes are expected and two continuations
// follow. E2 98 at the end of the string fails, as the third byte would lie past it. The empty
// string is valid.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool MetricName(const std::string& s) {
  // The cast matters: a char may be negative, and the character functions are undefined for
  // negative values other than EOF.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
  return true;
}

// Parses the exposition; every rule of the format it checks is a failure of the test.
std::vector<Sample> Parse(const std::string& text, MetricsFormat format) {
  std::vector<Sample> samples;
  std::map<std::string, std::string> types;
  std::set<std::string> closed;  // families whose samples have ended
  std::string current;
  std::set<std::string> seen;  // name + labels, each once
  bool eof = false;
  std::istringstream in(text);
  std::string line;
  EXPECT_FALSE(text.empty());
  // Checked apart from the loop, because getline returns a last line without its newline just the
  // same.
  EXPECT_EQ(text.back(), '\n');
  while (std::getline(in, line)) {
    EXPECT_FALSE(eof) << "text after # EOF";
    if (line == "# EOF") {
      eof = true;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0 || line.rfind("# HELP ", 0) == 0) {
      // Both prefixes are seven characters long, so the family's name starts at 7 for either. A
      // HELP line has its name checked but does not open a family; TYPE does.
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      EXPECT_TRUE(MetricName(name)) << line;
      if (line[2] == 'T') {
        EXPECT_TRUE(types.find(name) == types.end()) << "second TYPE: " << line;
        EXPECT_TRUE(type == "counter" || type == "gauge" || type == "info") << line;
        types[name] = type;
        // A new TYPE ends the family before it. Samples that came back to an ended family later
        // would break the rule that a family's samples stand together.
        if (!current.empty()) closed.insert(current);
        current = name;
      }
      continue;
    }
    EXPECT_NE(line[0], '#') << line;
    Sample s;
    size_t at = 0;
    while (at < line.size() && line[at] != '{' && line[at] != ' ') ++at;
    s.name = line.substr(0, at);
    EXPECT_TRUE(MetricName(s.name)) << line;
    if (at < line.size() && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        size_t eq = line.find('=', at);
        EXPECT_NE(eq, std::string::npos) << line;
        // An EXPECT lets the function run on, and a fatal ASSERT cannot be used where a value is
        // returned. Without this return the scan would go on from a position computed from npos.
        if (eq == std::string::npos) return samples;
        std::string key = line.substr(at, eq - at);
        EXPECT_TRUE(MetricName(key)) << line;
        EXPECT_EQ(line[eq + 1], '"') << line;
        std::string value;
        size_t i = eq + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
          // Undoes the escapes and steps over the escaped character, so that an escaped quote does
          // not end the value: a\"b is read as a"b.
          if (line[i] == '\\') {
            ++i;
            EXPECT_TRUE(line[i] == '\\' || line[i] == '"' || line[i] == 'n') << "bad escape in " << line;
            value.push_back(line[i] == 'n' ? '\n' : line[i]);
          } else {
            value.push_back(line[i]);
          }
        }
        EXPECT_LT(i, line.size()) << "unclosed label value: " << line;
        EXPECT_TRUE(ValidUtf8(value)) << line;
        EXPECT_TRUE(s.labels.emplace(key, value).second) << "label twice: " << line;
        at = i + 1;
        if (at < line.size() && line[at] == ',') ++at;
      }
      ++at;
    }
    EXPECT_EQ(line[at], ' ') << line;
    std::string number = line.substr(at + 1);
    char* end = nullptr;
    s.value = std::strtod(number.c_str(), &end);
    // The number must reach the end of the line, so a timestamp after the value would fail here.
    EXPECT_EQ(*end, '\0') << line;
    // The sample belongs to the family typed last; OpenMetrics names counters' samples
    // with _total and info with _info after the family.
    std::string family = s.name;
    // In OpenMetrics a counter family typed as x has samples named x_total, so the family is taken
    // from the TYPE line. In the text format the sample's name must equal the typed name, suffix
    // included.
    if (format == MetricsFormat::kOpenMetrics) {
      if (types[current] == "counter") {
        EXPECT_EQ(s.name, current + "_total") << line;
        family = current;
      } else if (types[current] == "info") {
        EXPECT_EQ(s.name, current + "_info") << line;
        family = current;
      }
    }
    EXPECT_EQ(family, current) << "sample outside its family: " << line;
    EXPECT_TRUE(closed.find(family) == closed.end()) << line;
    // The key is the line up to the space before the value: the name with its labels as written.
    EXPECT_TRUE(seen.insert(line.substr(0, at)).second) << "series twice: " << line;
    samples.push_back(s);
  }
  // The end mark is required in OpenMetrics, and in the text format it must be absent.
  EXPECT_EQ(eof, format == MetricsFormat::kOpenMetrics);
  return samples;
}

uint32_t Ip(const char* dotted) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseDottedAddress(dotted, a));
  return a;
}

// Builds a host with a fixed round trip of 12046 µs, which has to come out as 0.012046 seconds. A
// host counts as having replied when `received` is above 0; a state of -1 stands for one not
// settled yet.
HostSample Host(const char* address, std::string name, int32_t state, uint32_t sent, uint32_t received) {
  HostSample h;
  h.address = Ip(address);
  h.name = std::move(name);
  h.state = state;
  h.sent = sent;
  h.received = received;
  h.replied = received > 0;
  h.rttMicros = 12046;
  h.ttl = 64;
  return h;
}

// Keeps the order of the text, so that the tests can match samples to hosts by index.
std::vector<Sample> Named(const std::vector<Sample>& all, const std::string& name) {
  std::vector<Sample> out;
  for (const Sample& s : all)
    if (s.name == name) out.push_back(s);
  return out;
}

TEST(MetricsExpositionTest, BothFormatsParseAndCarrySixSeriesAHost) {
  HostSnapshot snap;
  snap.hosts = {Host("10.0.0.1", "router", kStateUp, 10, 9), Host("10.0.0.2", "", kStateDown, 5, 0),
                Host("10.0.0.3", "lossy", kStateLostRate, 10, 5), Host("10.0.0.4", "new", -1, 0, 0)};
  snap.kernelDrops = 3;
  snap.sendErrors = 4;
  snap.roomWaits = 5;
  MetricsCounters counters;
  // Continued once and rendered in both formats, so both are checked against the same totals.
  auto view = ContinueSnapshot(counters, snap);
  for (MetricsFormat f : {MetricsFormat::kText, MetricsFormat::kOpenMetrics}) {
    auto samples = Parse(RenderMetrics(*view, f), f);
    std::map<std::string, int> perHost;
    for (const Sample& s : samples)
      if (s.labels.count("address")) ++perHost[s.labels.at("address")];
    // Hosts that never replied have no round trip series, so six is the upper bound; the router,
    // which replied, has exactly six.
    for (const auto& [address, n] : perHost) EXPECT_LE(n, 6) << address;
    EXPECT_EQ(perHost["10.0.0.1"], 6);
    auto up = Named(samples, "hostwarden_host_up");
    ASSERT_EQ(up.size(), 4u);
    EXPECT_EQ(up[0].value, 1);                       // up
    EXPECT_EQ(up[1].value, 0);                       // down
    EXPECT_EQ(up[2].value, 1);                       // reachable, over the loss threshold
    EXPECT_EQ(up[3].value, 0);                       // not settled yet
    EXPECT_EQ(up[1].labels.at("host"), "10.0.0.2");  // no name: the address
    EXPECT_EQ(up[0].labels.at("host"), "router");
    EXPECT_EQ(up[0].labels.count("share"), 0u);
    EXPECT_DOUBLE_EQ(Named(samples, "hostwarden_rtt_seconds")[0].value, 0.012046);  // to the microsecond
    EXPECT_EQ(Named(samples, "hostwarden_rtt_seconds").size(), 2u);                 // only hosts that replied
    EXPECT_EQ(Named(samples, "hostwarden_kernel_drops_total")[0].value, 3);
    EXPECT_EQ(Named(samples, "hostwarden_send_errors_total")[0].value, 4);
    EXPECT_EQ(Named(samples, "hostwarden_room_waits_total")[0].value, 5);
    EXPECT_EQ(Named(samples, "hostwarden_hosts_watched")[0].value, 4);
    EXPECT_FALSE(Named(samples, "hostwarden_build_info")[0].labels.at("version").empty());
  }
}

TEST(MetricsExpositionTest, LabelValuesAreEscapedAndComeBackWhole) {
  struct Case {
    std::string name;
    std::string read;  // what a parser reads back
  } cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \"hi\""},
      {"back\\slash", "back\\slash"},
      {"two\nlines", "two\nlines"},
      {"Zürich-Gerät ☃ 東京", "Zürich-Gerät ☃ 東京"},
      {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"cut \xE2\x98", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\\"\n", "\\\"\n"},
  };
  // Bytes that are not UTF-8 come back as U+FFFD, one for each bad byte: the cut-off E2 98 gives
  // two. Quotes, backslashes and newlines must survive, since Parse undoes their escapes before
  // the comparison.
  for (const Case& c : cases) {
    HostSnapshot snap;
    snap.hosts = {Host("192.0.2.1", c.name, kStateUp, 1, 1)};
    MetricsCounters counters;
    for (MetricsFormat f : {MetricsFormat::kText, MetricsFormat::kOpenMetrics}) {
      auto samples = Parse(RenderMetrics(*ContinueSnapshot(counters, snap), f), f);
      auto up = Named(samples, "hostwarden_host_up");
      ASSERT_EQ(up.size(), 1u) << c.name;
      EXPECT_EQ(up[0].labels.at("host"), c.read) << c.name;
    }
  }
}

TEST(MetricsExpositionTest, CountersNeverGoBackAndRepliesNeverPassRequests) {
  // The raw counts of one host over scrapes: edits set them back to 0, and a reply
  // may be counted before the scrape sees its request.
  struct Step {
    uint32_t sent, received, changes;
  } steps[] = {{10, 9, 1}, {20, 19, 2}, {0, 0, 0}, {5, 5, 1}, {3, 4, 1}, {30, 30, 3}, {1, 0, 0}, {2, 2, 0}};
  // Lives across all the steps, while each step gets a new snapshot: the earlier totals can come
  // from nowhere else.
  MetricsCounters counters;
  double lastSent = 0, lastReceived = 0, lastChanges = 0;
  for (const Step& step : steps) {
    HostSnapshot snap;
    snap.hosts = {Host("10.1.1.1", "h", kStateUp, step.sent, step.received)};
    snap.hosts[0].stateChanges = step.changes;
    auto samples = Parse(RenderMetrics(*ContinueSnapshot(counters, snap), MetricsFormat::kText), MetricsFormat::kText);
    double sent = Named(samples, "hostwarden_requests_sent_total")[0].value;
    double received = Named(samples, "hostwarden_replies_received_total")[0].value;
    double changes = Named(samples, "hostwarden_state_changes_total")[0].value;
    EXPECT_GE(sent, lastSent);
    EXPECT_GE(received, lastReceived);
    EXPECT_GE(changes, lastChanges);
    EXPECT_LE(received, sent);
    lastSent = sent;
    lastReceived = received;
    lastChanges = changes;
  }
  // Everything counted before the edits is still in the totals.
  EXPECT_EQ(lastSent, 20 + 5 + 30 + 2);
  // Each count is judged by its own fall. The changes stay at 1 when the requests drop from 5 to
  // 3, so that 1 is not added again: 2, then 3, then 0.
  EXPECT_EQ(lastChanges, 2 + 3 + 0);
  EXPECT_EQ(counters.Tracked(), 1u);
  // A host no longer listed is forgotten.
  HostSnapshot empty;
  ContinueSnapshot(counters, empty);
  EXPECT_EQ(counters.Tracked(), 0u);
}

TEST(MetricsExpositionTest, SharesAddTheirLabel) {
  HostSnapshot snap;
  // The index is written as it stands. With the share fields left alone, as in the first test, the
  // label is absent.
  snap.shareIndex = 2;
  snap.shareCount = 3;
  snap.hosts = {Host("10.0.0.1", "", kStateUp, 1, 1)};
  MetricsCounters counters;
  auto samples = Parse(RenderMetrics(*ContinueSnapshot(counters, snap), MetricsFormat::kText), MetricsFormat::kText);
  EXPECT_EQ(Named(samples, "hostwarden_host_up")[0].labels.at("share"), "2");
}

TEST(MetricsExpositionTest, TheFormatFollowsAcceptAndGzipAcceptEncoding) {
  EXPECT_EQ(MetricsFormatFor(""), MetricsFormat::kText);
  EXPECT_EQ(MetricsFormatFor("text/plain;version=0.0.4;q=0.5,*/*;q=0.1"), MetricsFormat::kText);
  // In HTTP a missing q counts as 1, so OpenMetrics ranks above the text format at 0.5 here.
  EXPECT_EQ(MetricsFormatFor("application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5"),
            MetricsFormat::kOpenMetrics);
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {{"", false},         {"gzip", true},      {"deflate, gzip;q=0.8", true},
               {"gzip;q=0", false}, {"identity", false}, {"GZIP", true},
               {"x-gzip", false}};
  // The coding is matched as a whole word and in any case, so GZIP counts and x-gzip does not. A q
  // of 0 means that the client refuses it.
  for (const Case& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

TEST(MetricsExpositionTest, TheBodyInPiecesIsTheWholeTextGzippedOrNot) {
  HostSnapshot snap;
  for (uint32_t i = 0; i < 5000; ++i) {
    snap.hosts.push_back(Host("10.0.0.1", "host" + std::to_string(i), kStateUp, i, i));
  }
  MetricsCounters counters;
  // All the bodies below share this view. Continuing the snapshot anew for each would put the
  // counters' state into a comparison that is about the pieces.
  std::shared_ptr<const MetricsView> view = ContinueSnapshot(counters, snap);
  for (MetricsFormat f : {MetricsFormat::kText, MetricsFormat::kOpenMetrics}) {
    const std::string whole = RenderMetrics(*view, f);
    for (bool gzip : {false, true}) {
      auto body = MetricsBody(view, f, gzip);
      // Next adds to the string and does not replace it: the pieces gathered here must equal the
      // whole text at the end.
      std::string out;
      int pieces = 0;
      while (body->Next(&out)) ++pieces;
      // Plain text must come in at least six pieces, which shows that it is not built in one go;
      // compressed, one piece is enough.
      EXPECT_GT(pieces, gzip ? 0 : 5);
      if (gzip) {
        std::string text;
        ASSERT_TRUE(Gunzip(out, &text));
        EXPECT_LT(out.size(), whole.size() / 5);
        out = text;
      }
      EXPECT_EQ(out, whole);
    }
  }
}

}  // namespace
}  // namespace hw
