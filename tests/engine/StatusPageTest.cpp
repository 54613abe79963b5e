// The status page: every text from the configuration escaped for where it lands, the
// table's paging, filter and sort, the answers' header fields, and the history drawn.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/HostAlerting.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Messages.h"
#include "engine/HistorySvg.h"
#include "engine/HistoryText.h"
#include "engine/MetricsServer.h"
#include "engine/StatusPage.h"
#include "engine/WebText.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/SyntheticHistory.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

// A host as a snapshot with details holds it.
struct Listed {
  HostSample s;
  HostDetails d;
};

Listed Host(uint32_t row, const std::string& name, uint32_t address) {
  Listed h;
  h.s.slot = row;
  h.s.address = htonl(address);
  h.s.name = name;
  h.s.state = kStateUp;
  h.d.row = row;
  h.d.name = name;
  h.d.named = !name.empty();
  h.d.eventState = kStateUp;
  return h;
}

HostSnapshot SnapshotOf(const std::vector<Listed>& hosts, const std::string& folder = {}) {
  HostSnapshot snapshot;
  snapshot.done = true;
  snapshot.probing = true;
  // Samples and details are pushed in step, so entry i of one vector belongs to entry i of the
  // other.
  for (const Listed& h : hosts) {
    snapshot.hosts.push_back(h.s);
    snapshot.details.push_back(h.d);
  }
  snapshot.historyFolder = folder;
  return snapshot;
}

HostTable TableOf(const std::vector<Listed>& hosts) { return HostTable(SnapshotOf(hosts)); }

// A name from the configuration as it must come out: in the HTML (text), in the JSON
// string, and in no case with a byte of the original markup or direction override.
struct Hostile {
  const char* name;
  const char* html;
  const char* json;
};
const Hostile kHostile[] = {
    {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
     "\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"},
    {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;", "\\\"quoted\\\" \\u0027single\\u0027"},
    {"Tom & Jerry", "Tom &amp; Jerry", "Tom \\u0026 Jerry"},
    {"evil\xE2\x80\xAEgnp.exe", "evil\\u202Egnp.exe", "evil\\\\u202Egnp.exe"},
    {"line\nbreak\x1B[31m", "line\\nbreak\\x1B[31m", "line\\\\nbreak\\\\x1B[31m"},
    {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x", "\\\" onmouseover=\\\"x"},
};

TEST(StatusPageTest, HostileNamesAreTextInTheTableTheJsonAndTheHostPage) {
  for (const Hostile& c : kHostile) {
    SCOPED_TRACE(c.name);
    const HostTable table = TableOf({Host(0, c.name, 0x0A000001)});
    const std::string html = StatusPageHtml(table, {});
    EXPECT_NE(html.find(std::string("<bdi>") + c.html + "</bdi>"), std::string::npos);
    const std::string json = HostsJson(table, {});
    EXPECT_NE(json.find(std::string("\"name\":\"") + c.json + "\""), std::string::npos) << json;
    const std::string page = HostPageHtml(table.rows()[0], {}, {}, 0, 1700000000, "none");
    EXPECT_NE(page.find(std::string("<h2><bdi>") + c.html + "</bdi></h2>"), std::string::npos);
    for (const std::string& text : {html, json, page}) {
      EXPECT_EQ(text.find(c.name), std::string::npos) << "the name as it was";
      EXPECT_EQ(text.find("<script>"), std::string::npos);
      EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos) << "a direction override";
      EXPECT_EQ(text.find('\x1B'), std::string::npos);
    }
  }
}

TEST(StatusPageTest, AHostileHostNameIsEscapedInTheAddressAndItsLink) {
  Listed h = Host(0, "", 0x0A000002);
  // With byHostName set, the host name and not the address becomes the row's identity, and the
  // link is built from that identity.
  h.d.byHostName = true;
  h.d.hostName = "a\"b<c>&d";
  const HostTable table = TableOf({h});
  const HostRow& row = table.rows()[0];
  EXPECT_EQ(row.identity, "a\"b<c>&d");
  EXPECT_EQ(HostLink(row), "/host/a%22b%3Cc%3E%26d");
  const std::string html = StatusPageHtml(table, {});
  // The same name is escaped in two ways here: percent-encoded within the link, where a quote is
  // %22, and as HTML entities in the visible text, where it is &quot;.
  EXPECT_NE(html.find("<a href=\"/host/a%22b%3Cc%3E%26d\"><bdi>a&quot;b&lt;c&gt;&amp;d / 10.0.0.2</bdi></a>"),
            std::string::npos)
      << html;
  // Find takes the name as it was, unescaped, and must return the table's own row, hence the
  // comparison of pointers.
  EXPECT_EQ(table.Find("a\"b<c>&d"), &row);
}

TEST(StatusPageTest, AddressesAreShownAndFoundAsDotted) {
  for (uint32_t a : {0x00000000u, 0x01020304u, 0x0A00FF09u, 0xFFFFFFFFu, 0x7F000001u, 0xC0A86464u}) {
    const HostTable table = TableOf({Host(0, "", a)});
    EXPECT_EQ(table.rows()[0].address, DottedAddress(htonl(a)));
    if (a != 0) {
      EXPECT_EQ(table.Find(DottedAddress(htonl(a))), &table.rows()[0]);
    }
  }
}

// The window thread's side: the details only for a snapshot that asks, one per sample,
// the time of a host's last state change, the history identity of a host by name.
TEST(StatusPageTest, TheSnapshotTakesTheDetailsOnlyWhenAsked) {
  // The group must exist before hosts are appended. The list is shared by the whole process, so
  // DestroyGroups at the end keeps these two hosts out of later tests.
  ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  HostRecord* a = AppendHost();
  a->name = "alpha";
  a->ipAddress = htonl(0x0A000001);
  a->eventState = kStateDown;
  a->lostRate = 12.5f;
  HostRecord* b = AppendHost();
  b->byHostName = 1;
  b->SetHostName("beta.example");
  b->ipAddress = htonl(0x0A000002);
  HostSnapshots snapshots(nullptr);
  // Read before the event, so the recorded change can't be earlier. Only the first host gets an
  // event, and the second therefore keeps a change time of 0.
  const int64_t before = static_cast<int64_t>(time(nullptr));
  snapshots.OnHostEvent(*a);
  HostSnapshot plain;
  snapshots.Take(&plain);
  EXPECT_EQ(plain.hosts.size(), 2u);
  EXPECT_TRUE(plain.details.empty());
  HostSnapshot asked;
  asked.withDetails = true;
  snapshots.Take(&asked);
  ASSERT_EQ(asked.details.size(), 2u);
  EXPECT_EQ(asked.details[0].eventState, kStateDown);
  EXPECT_FLOAT_EQ(asked.details[0].lostRate, 12.5f);
  EXPECT_GE(asked.details[0].changedAt, before);
  EXPECT_EQ(asked.details[1].changedAt, 0);
  EXPECT_EQ(asked.details[1].row, 1u);
  // The snapshot is moved into the table here, so checks on its details have to come before this
  // line.
  const HostTable table(std::move(asked));
  EXPECT_EQ(table.rows()[0].name, "alpha");
  EXPECT_EQ(table.rows()[0].identity, "10.0.0.1");
  EXPECT_STREQ(table.rows()[0].state, "down");
  EXPECT_EQ(table.rows()[1].name, "");
  EXPECT_EQ(table.rows()[1].identity, "beta.example");
  EXPECT_EQ(table.rows()[1].address, "beta.example / 10.0.0.2");
  EXPECT_EQ(table.Find("alpha"), &table.rows()[0]);
  EXPECT_EQ(table.Find("beta.example"), &table.rows()[1]);
  EXPECT_EQ(table.Find("10.0.0.2"), &table.rows()[1]);
  EXPECT_EQ(table.Find("gamma"), nullptr);
  // The second host was never given a state and is counted as changing, neither up nor down.
  EXPECT_NE(table.heading().find("2 hosts: 0 up, 1 changing, 1 down"), std::string::npos) << table.heading();
  DestroyGroups();
}

TEST(StatusPageTest, TextEscapes) {
  EXPECT_EQ(HtmlEscape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  // U+2028 and U+2029 are escaped because older JavaScript treats them as line ends inside a
  // string. The é that follows is ordinary text and passes through as its two UTF-8 bytes.
  EXPECT_EQ(JsonEscape("a\"\\\x01\x7F<>&'\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9"),
            "a\\\"\\\\\\u0001\\u007f\\u003c\\u003e\\u0026\\u0027\\u2028\\u2029\xC3\xA9");
  EXPECT_EQ(PercentEncode("a b/c?d&e=%\xC3\xA9-._~"), "a%20b%2Fc%3Fd%26e%3D%25%C3%A9-._~");
  // Broken escapes are kept as they stand: %zz isn't hexadecimal and %4 ends too soon. The flag
  // decides whether a plus becomes a space, as it does in a query but not in a path.
  EXPECT_EQ(PercentDecode("a%20b%2fc+d%zz%4", true), "a b/c d%zz%4");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(QueryValue("filter=a%26b&state=down&x", "filter"), "a&b");
  EXPECT_EQ(QueryValue("filter=a%26b&state=down&x", "state"), "down");
  EXPECT_EQ(QueryValue("filter=a%26b&state=down&x", "x"), "");
  // A key must match whole, so the beginning of one finds nothing.
  EXPECT_EQ(QueryValue("filter=a", "filte"), "");
}

// 250 hosts whose figures differ by column, with ties, so that every sort has work.
std::vector<Listed> Many() {
  std::vector<Listed> hosts;
  for (uint32_t i = 0; i < 250; ++i) {
    Listed h = Host(249 - i, i % 5 == 0 ? "" : "Host-" + std::to_string(i), 0x0A000000u + (i * 37) % 250);
    // Down wins where both rules apply: host 77 divides by 7 and by 11 and is down.
    h.d.eventState = i % 7 == 0 ? kStateDown : i % 11 == 0 ? kStateLostRate : kStateUp;
    // Suspends hosts 3, 53, 103, 153 and 203. Host 203 also divides by 7, so one host is both down
    // and suspended, which the state filter test needs.
    h.s.suspended = i % 50 == 3;
    h.s.received = i % 13 == 0 ? 0 : i % 9;
    // Hosts that received nothing count as not having replied, yet they still get a round-trip
    // figure below. A sort that used the stale figure would put them in the wrong place.
    h.s.replied = h.s.received != 0;
    h.s.rttMicros = (i * 7919) % 1000;
    h.s.sent = 100 + i % 17;
    h.d.lostRate = static_cast<float>(i % 6);
    h.d.changedAt = i % 4 == 0 ? 0 : 1700000000 + i % 23;
    hosts.push_back(h);
  }
  return hosts;
}

TEST(StatusPageTest, PagesFiltersAndSortsAsAFullSortWould) {
  const HostTable table = TableOf(Many());
  ASSERT_EQ(table.rows().size(), 250u);
  // Every column both ways, at the start, in the middle and at the end.
  for (const char* sort : {"", "name", "address", "state", "rtt", "loss", "sent", "received", "changed"}) {
    for (const char* desc : {"", "1"}) {
      for (const char* filter : {"", "host-1", "10.0.0.1"}) {
        // Without a filter, 240 leaves a short page of ten rows and 300 lies past the end. With
        // the address filter, 240 is past the end as well.
        for (size_t offset : {0, 37, 240, 300}) {
          const std::string query = std::string("sort=") + sort + "&desc=" + desc + "&filter=" + filter +
                                    "&offset=" + std::to_string(offset) + "&limit=25";
          SCOPED_TRACE(query);
          const HostQuery q = ParseHostQuery(query);
          std::vector<const HostRow*> all;
          for (const HostRow& r : table.rows()) {
            // The line break keeps a filter from matching across the end of the name and the start
            // of the address.
            std::string text = r.name + "\n" + r.address;
            std::transform(text.begin(), text.end(), text.begin(), ::tolower);
            if (text.find(filter) != std::string::npos) all.push_back(&r);
          }
          // The reference: a stable sort of the list's order by the column alone.
          auto value = [&](const HostRow* r) -> double {
            const std::string s = sort;
            if (s == "state") return r->stateKey;
            // Hosts without a reply rank as slower than any real round trip: last when ascending,
            // first when descending.
            if (s == "rtt") return r->sample.replied ? r->sample.rttMicros : 1e12;
            if (s == "loss") return r->detail.lostRate;
            if (s == "sent") return r->sample.sent;
            if (s == "received") return r->sample.received;
            if (s == "changed") return static_cast<double>(r->detail.changedAt);
            if (s == "address") return ntohl(r->sample.address);
            return 0;
          };
          std::stable_sort(all.begin(), all.end(), [&](const HostRow* a, const HostRow* b) {
            if (std::string(sort) == "name") {
              const std::string& x = a->name.empty() ? a->address : a->name;
              const std::string& y = b->name.empty() ? b->address : b->name;
              return q.descending ? x > y : x < y;
            }
            // Descending turns the comparison round instead of reversing the result, so hosts with
            // equal figures stay in list order both ways.
            return q.descending ? value(a) > value(b) : value(a) < value(b);
          });
          // Without a column every value is 0 and the sort changes nothing, so descending has to
          // be a plain reversal of the list.
          if (q.descending && std::string(sort).empty()) std::reverse(all.begin(), all.end());
          const HostTable::Page page = table.Select(q);
          EXPECT_EQ(page.matched, all.size());
          // An offset past the end is pulled back to the number of matches, which gives an empty
          // page and not an error.
          EXPECT_EQ(page.offset, std::min(offset, all.size()));
          const size_t end = std::min(all.size(), page.offset + 25);
          ASSERT_EQ(page.rows.size(), end - page.offset);
          // Compares pointers, so the page must refer to the table's own rows, and ties must fall
          // in exactly the expected order.
          for (size_t k = 0; k < page.rows.size(); ++k) EXPECT_EQ(page.rows[k], all[page.offset + k]) << k;
        }
      }
    }
  }
}

TEST(StatusPageTest, TheStateFilterAndTheQueryBounds) {
  const HostTable table = TableOf(Many());
  size_t down = 0, suspended = 0;
  for (const HostRow& r : table.rows()) {
    // A suspended host doesn't count as down, whatever its event state. Of the 36 hosts with the
    // down state, host 203 is suspended, which leaves 35.
    down += r.detail.eventState == kStateDown && !r.sample.suspended;
    suspended += r.sample.suspended;
  }
  EXPECT_EQ(table.Select(ParseHostQuery("state=down")).matched, down);
  EXPECT_EQ(table.Select(ParseHostQuery("state=suspended")).matched, suspended);
  // The high limit puts all the down hosts on one page. Since rows is a data member, the temporary
  // page lives as long as the loop; a getter returning a reference would not keep it alive.
  for (const HostRow* r : table.Select(ParseHostQuery("state=down&limit=1000")).rows) EXPECT_STREQ(r->state, "down");
  struct Bounds {
    const char* query;
    size_t offset, limit;
    const char* state;
    const char* sort;
  };
  // Numbers out of range are clamped: a limit of 5000 falls to the maximum and 0 rises to 1. Text
  // that isn't a plain number, such as 1e3, gives the default instead, as does an offset of ten
  // digits. Unknown words for state or sort become empty, as if they had not been given.
  for (const Bounds& b : std::initializer_list<Bounds>{{"", 0, kHostPageRows, "", ""},
                                                       {"limit=5000&offset=7", 7, kMaxHostPageRows, "", ""},
                                                       {"limit=0&offset=-3", 0, 1, "", ""},
                                                       {"limit=1e3&offset=9999999999", 0, kHostPageRows, "", ""},
                                                       {"state=sideways&sort=colour", 0, kHostPageRows, "", ""},
                                                       {"state=loss&sort=rtt", 0, kHostPageRows, "loss", "rtt"}}) {
    const HostQuery q = ParseHostQuery(b.query);
    EXPECT_EQ(q.offset, b.offset) << b.query;
    EXPECT_EQ(q.limit, b.limit) << b.query;
    EXPECT_EQ(q.state, b.state) << b.query;
    EXPECT_EQ(q.sort, b.sort) << b.query;
  }
  const std::string json = HostsJson(table, ParseHostQuery("offset=240&limit=20"));
  EXPECT_NE(json.find("\"total\":250,\"matched\":250,\"offset\":240,\"limit\":20,\"rows\":["), std::string::npos);
  // One brace opens the whole answer and one opens each row. From offset 240 only ten of the 250
  // rows remain, although the limit allows 20. The count holds because no name in Many contains a
  // brace.
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 1 + 10);
  // The heading is --status's.
  EXPECT_EQ(json.find("{\"heading\":\"Hostwarden V"), 0u);
  EXPECT_NE(table.heading().find(": probing 250 hosts: "), std::string::npos);
}

// Answers WM_HOST_SNAPSHOT with the hosts it was given.
class FakeWindow : public MessageTarget {
 public:
  explicit FakeWindow(HostSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  bool Post(uint32_t, WPARAM, LPARAM) override { return true; }
  LRESULT Send(uint32_t message, WPARAM, LPARAM lParam) override {
    if (message != WM_HOST_SNAPSHOT) return -1;
    auto* s = reinterpret_cast<HostSnapshot*>(lParam);
    // Checked before the copy below, which overwrites the caller's whole snapshot, this flag
    // included.
    EXPECT_TRUE(s->withDetails) << "the page asks for the details";
    *s = snapshot_;
    return 0;
  }
  void MarkClosing() override {}

 private:
  HostSnapshot snapshot_;
};

TEST(StatusPageTest, TheAnswersCarryTheirTypeAndTheSafetyFields) {
  test::TempDir dir;
  // Rounded down to a whole minute, since the history is kept by the minute. The newest record is
  // then the minute before.
  const int64_t now = static_cast<int64_t>(time(nullptr)) / 60 * 60;
  ASSERT_TRUE(test::WriteSyntheticHistory(dir.path, "10.0.0.1", test::HostKind::kLossy, now - 60));
  std::vector<Listed> hosts;
  for (const Hostile& c : kHostile)
    hosts.push_back(
        Host(static_cast<uint32_t>(hosts.size()), c.name, 0x0A000001u + static_cast<uint32_t>(hosts.size())));
  FakeWindow window(SnapshotOf(hosts, dir.path));
  MetricsServer server(window, 0);
  ASSERT_TRUE(server.Start("127.0.0.1:0"));
  const uint16_t port = server.Port();
  struct Route {
    const char* path;
    int status;
    const char* type;
    const char* contains;
  };
  // Kept in a variable of its own because the route table stores only the pointer from c_str().
  // The path finds the host by its hostile name while the history is filed under its address.
  const std::string csvPath = "/host/" + PercentEncode(kHostile[0].name) + "?format=csv";
  // A known host without history still has a page, but its CSV is a 404. The message for an
  // unknown host may repeat the decoded name with its angle brackets, because it is sent as plain
  // text.
  for (const Route& r : std::initializer_list<Route>{
           {"/", 200, "text/html; charset=utf-8", "<tbody id=\"rows\">"},
           {"/?filter=jerry", 200, "text/html; charset=utf-8", "Tom &amp; Jerry"},
           {"/api/hosts?state=up", 200, "application/json", "\"matched\":6"},
           {"/static/page.js", 200, "text/javascript; charset=utf-8", "/api/hosts?"},
           {"/static/page.css", 200, "text/css; charset=utf-8", "#hosts"},
           {"/host/10.0.0.1", 200, "text/html; charset=utf-8", "<svg xmlns=\"http://www.w3.org/2000/svg\""},
           {"/host/Tom%20%26%20Jerry", 200, "text/html; charset=utf-8", "<h2><bdi>Tom &amp; Jerry</bdi></h2>"},
           {"/host/10.0.0.2", 200, "text/html; charset=utf-8", "No round trips recorded for this host yet"},
           {csvPath.c_str(), 200, "text/csv; charset=utf-8", kHistoryCsvHeader},
           {"/host/10.0.0.2?format=csv", 404, "text/plain; charset=utf-8", "no round-trip history for '10.0.0.2'"},
           {"/host/%3Cnobody%3E", 404, "text/plain; charset=utf-8", "no host matches '<nobody>'"},
           {"/elsewhere", 404, "text/plain; charset=utf-8", "not found"},
       }) {
    SCOPED_TRACE(r.path);
    const std::string answer = test::Get(port, r.path);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(r.status), 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(std::string("\r\nContent-Type: ") + r.type + "\r\n"), std::string::npos);
    // Required on every route in the table, the 404 answers included, and compared as one exact
    // string. A new source in the policy therefore has to be added here too.
    EXPECT_NE(answer.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
                          "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'self'; "
                          "frame-ancestors 'none'\r\n"),
              std::string::npos);
    EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos);
    EXPECT_NE(test::BodyOf(answer).find(r.contains), std::string::npos) << test::BodyOf(answer).substr(0, 300);
  }
  // The CSV is --history --csv's, byte for byte, and names no host.
  HistoryFile file;
  ASSERT_EQ(file.OpenForReading(HistoryFilePath(dir.path, "10.0.0.1")), kHistoryOpened);
  const std::string csv = test::BodyOf(test::Get(port, csvPath));
  EXPECT_EQ(csv, HistoryText(file.ReadMinutes(), true));
  // The hours parameter switches the CSV from the minute records to the hourly ones.
  EXPECT_EQ(test::BodyOf(test::Get(port, csvPath + "&hours=1")), HistoryText(ReadHistoryHours(file), true));
  // The host was asked for by a name containing this word, so finding it would mean that the name
  // had reached the CSV.
  EXPECT_EQ(csv.find("script"), std::string::npos);
  // No script of any kind within the pages themselves: the policy would refuse it.
  const std::string root = test::BodyOf(test::Get(port, "/"));
  // Only a bare tag is looked for, since a script loaded from a file carries attributes and is
  // allowed.
  EXPECT_EQ(root.find("<script>"), std::string::npos);
  EXPECT_EQ(root.find(" style="), std::string::npos);
  // Steps over the letters after each " on" and fails if an equals sign and a quote follow. So
  // onclick=" is caught, while a word such as one in running text passes.
  for (size_t at = root.find(" on"); at != std::string::npos; at = root.find(" on", at + 1)) {
    size_t end = at + 3;
    while (end < root.size() && std::isalpha(static_cast<unsigned char>(root[end]))) ++end;
    EXPECT_NE(root.compare(end, 2, "=\""), 0) << "an event handler: " << root.substr(at, 40);
  }
}

TEST(StatusPageTest, TheGraphsDrawTheMedianTheBandAndTheOutages) {
  // Rounds down to a whole minute, 1699999980.
  const int64_t newest = 1700000000 / 60 * 60;
  const auto minutes = test::SyntheticHistory(test::HostKind::kLossy, newest, 60, 2880);
  // Ends with the last full hour before the newest minute, 1699995600. 9599 hours are one short of
  // 400 days.
  const auto hours = test::SyntheticHistory(test::HostKind::kLossy, newest / 3600 * 3600 - 3600, 3600, 9599);
  // Two days of minutes easily cover this range, while the 400 days drawn below reach far beyond
  // them and need the hourly records.
  const std::string threeHours = HistoryRangeSvg(minutes, hours, 2880, newest + 30, 3 * 3600);
  // The lossy host's 40-minute outage within the last three hours: shaded red, a red
  // strip, and a band and line on either side of it.
  const std::string outage = HexColour({249, 221, 220});
  EXPECT_NE(threeHours.find("fill=\"" + outage + "\""), std::string::npos);
  EXPECT_NE(threeHours.find("fill=\"" + HexColour(LossColour(1)) + "\""), std::string::npos);
  const std::string band = "<polygon fill=\"" + HexColour({203, 216, 240}) + "\"";
  const size_t firstBand = threeHours.find(band);
  ASSERT_NE(firstBand, std::string::npos);
  // The search starts one character past the first band, so only a second, separate polygon can
  // satisfy it.
  EXPECT_NE(threeHours.find(band, firstBand + 1), std::string::npos) << "a band on either side of the outage";
  EXPECT_NE(threeHours.find("<polyline stroke=\"" + HexColour(LossColour(0)) + "\""), std::string::npos);
  EXPECT_NE(threeHours.find(">Round trip (ms)</text>"), std::string::npos);
  // 400 days of hours cost the drawing's width, not the 9599 hours.
  const std::string year = HistoryRangeSvg(minutes, hours, 2880, newest + 30, 400 * 86400);
  // Counts every opening angle bracket, closing tags included, so the number of elements is no
  // higher than this. The lower bound makes sure that the graph isn't simply empty.
  const size_t rects = static_cast<size_t>(std::count(year.begin(), year.end(), '<'));
  EXPECT_LT(rects, 2000u);
  EXPECT_GT(rects, 300u);
  EXPECT_LT(year.size(), 120000u);
  // Nothing recorded: said so.
  EXPECT_NE(HistorySvg({}, 60, newest - 3600, newest).find("No round trips recorded in this time"), std::string::npos);
  // The colours run from green through yellow to red.
  EXPECT_EQ(LossColour(0), (Rgb{16, 200, 16}));
  EXPECT_EQ(LossColour(1), (Rgb{200, 16, 16}));
  // Yellow lies at a loss of a quarter, not halfway: red and green are equal there and blue stays
  // low.
  const Rgb yellow = LossColour(0.25);
  EXPECT_EQ(yellow.r, yellow.g);
  EXPECT_LT(yellow.b, 30);
}

}  // namespace
}  // namespace hw
