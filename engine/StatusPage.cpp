/*
 * Serves the hosts to a browser: a sortable, filtered list in HTML, the same rows as JSON, and a
 * page per host with graphs or CSV. StatusPages::Answer picks by path and, for host data, gets a
 * HostTable that is reused for reuseMs_. The table holds the rows in list order with their display
 * texts ready; Select filters, sorts and cuts out one page as the parsed HostQuery says, and
 * HostQueryText turns a query back into link text. Answers hold the table by shared pointer to
 * const, so replacing it does not disturb one in use.
 */
#include "engine/StatusPage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "core/HostAlerting.h"
#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/LineText.h"
#include "engine/History.h"
#include "engine/HistorySvg.h"
#include "engine/HistoryText.h"
#include "engine/HostStatus.h"
#include "engine/WebAssets.h"
#include "engine/WebText.h"
#include "probe/HostText.h"

namespace hw {
namespace {

// A row's stateKey, 0 to 5, indexes both kStateKeys and kStateLabels, so StateKey and the two
// arrays must keep the same order.
constexpr size_t kStateCount = std::size(kStateKeys);
// The state filter's choices as the page names them.
constexpr const char* kStateLabels[] = {"up",          "changing", "down", "over the loss threshold",
                                        "unreachable", "suspended"};
// Parallel to kSortKeys, whose index is also the column number Before switches on.
constexpr const char* kColumnLabels[] = {"Name", "Address", "State",    "Last round trip",
                                         "Loss", "Sent",    "Received", "Last change"};
// This catches a missing entry but not two that changed places.
static_assert(std::size(kStateLabels) == kStateCount && std::size(kColumnLabels) == std::size(kSortKeys));

// Suspension wins over the event state. A state not named in the switch counts as changing, key 1,
// so the result can always be used as an index.
int StateKey(bool suspended, int32_t eventState) {
  if (suspended) return 5;
  switch (eventState) {
    case kStateUp:
      return 0;
    case kStateDown:
      return 2;
    case kStateLostRate:
      return 3;
    case kStateUnreachable:
      return 4;
    default:
      return 1;
  }
}

// DottedAddress without printf: the table makes 65535 of them a second.
std::string Dotted(uint32_t networkOrder) {
  // In host order the first octet is in the top eight bits, so shifting by 24, 16, 8 and 0 yields
  // the octets as they are read. The longest text has 15 characters and needs no terminator, since
  // the string is built from a range.
  const uint32_t a = ntohl(networkOrder);
  char text[16];
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t b = (a >> shift) & 255;
    if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
    // The remainder drops the hundreds: 105 gives "1", then 10 % 10 = "0", then "5". For 7 both
    // tests fail and a single digit is written.
    if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
    if (shift != 0) *p++ = '.';
  }
  return std::string(text, p);
}

// Gives the column number of a sort word, or -1 for an empty or unknown one; Before takes -1 as
// the list's own order.
int SortKey(const std::string& word) {
  for (size_t i = 0; i < std::size(kSortKeys); ++i)
    if (word == kSortKeys[i]) return static_cast<int>(i);
  return -1;
}

// Folds ASCII letters alone; the bytes of multi-byte UTF-8 characters stay as they are, so such
// letters match by exact case.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads a plain decimal number from the query. Empty text, a sign, any other character or more
// than nine digits give the fallback, and the length limit also rules out overflow. A larger
// number is cut to most: "500" with most 200 gives 200.
size_t ParseCount(const std::string& text, size_t fallback, size_t most) {
  if (text.empty() || text.size() > 9) return fallback;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return std::min(n, most);
}

// The comparison of two rows by a column, the list's order deciding between equals.
bool Before(const HostRow& a, const HostRow& b, int key, bool descending) {
  // Yields a negative, zero or positive order for the column, always ascending; the direction is
  // applied once, after the switch.
  auto order = [&]() -> int {
    switch (key) {
      case 0:  // as the column shows it: the name, else the address
        return (a.name.empty() ? a.address : a.name).compare(b.name.empty() ? b.address : b.name);
      case 1: {
        const uint32_t x = ntohl(a.sample.address), y = ntohl(b.sample.address);
        if (x != y && a.detail.ipv6.empty() && b.detail.ipv6.empty()) return x < y ? -1 : 1;
        return a.address.compare(b.address);
      }
      case 2:
        // Keys lie between 0 and 5, so the subtraction cannot overflow.
        return a.stateKey - b.stateKey;
      case 3: {
        // Hosts without a reply after every round trip.
        const uint64_t x = a.sample.replied ? a.sample.rttMicros : UINT64_MAX;
        const uint64_t y = b.sample.replied ? b.sample.rttMicros : UINT64_MAX;
        return x == y ? 0 : x < y ? -1 : 1;
      }
      case 4:
        return a.detail.lostRate == b.detail.lostRate ? 0 : a.detail.lostRate < b.detail.lostRate ? -1 : 1;
      case 5:
        return a.sample.sent == b.sample.sent ? 0 : a.sample.sent < b.sample.sent ? -1 : 1;
      case 6:
        return a.sample.received == b.sample.received ? 0 : a.sample.received < b.sample.received ? -1 : 1;
      case 7:
        return a.detail.changedAt == b.detail.changedAt ? 0 : a.detail.changedAt < b.detail.changedAt ? -1 : 1;
      default:  // the list's order
        return a.detail.row == b.detail.row ? 0 : a.detail.row < b.detail.row ? -1 : 1;
    }
  }();
  // The direction turns the column's order but not the tie-break: two hosts with equal loss stay
  // in list order both ways. Without a tie-break, equal rows could move between pages, as the
  // partial sorting in Select is not stable.
  if (order != 0) return descending ? order > 0 : order < 0;
  return a.detail.row < b.detail.row;
}

// The common start of both pages. The head element is left open so that each page can add its
// title, and the list its script, before closing it.
const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<link rel=\"stylesheet\" href=\"/static/page.css\"><link rel=\"icon\" type=\"image/svg+xml\" "
    "href=\"/static/icon.svg\">";

}  // namespace

// Never refuses a query: an unknown state or sort word is cleared and a bad number replaced by its
// default. Later code may therefore take state and sort as empty or one of the known keys, while
// filter remains free text that must be escaped wherever it is written.
HostQuery ParseHostQuery(std::string_view query) {
  HostQuery q;
  q.filter = QueryValue(query, "filter");
  q.state = QueryValue(query, "state");
  if (std::none_of(std::begin(kStateKeys), std::end(kStateKeys), [&](const char* k) { return q.state == k; }))
    q.state.clear();
  q.sort = QueryValue(query, "sort");
  if (SortKey(q.sort) < 0) q.sort.clear();
  q.descending = QueryValue(query, "desc") == "1";
  q.offset = ParseCount(QueryValue(query, "offset"), 0, kHostCapacity);
  // A limit of 0 becomes 1, because the pager moves by the limit and would otherwise link to the
  // same page.
  q.limit = std::max<size_t>(1, ParseCount(QueryValue(query, "limit"), kHostPageRows, kMaxHostPageRows));
  return q;
}

// The reverse of ParseHostQuery. Values equal to the defaults are left out, so the plain list
// gives an empty text, and a descending one from row 100 gives "desc=1&offset=100". The offset is
// a parameter and q.offset is not read, since the links differ in just that.
std::string HostQueryText(const HostQuery& q, size_t offset) {
  std::string out;
  auto add = [&](const char* key, const std::string& value) {
    out += out.empty() ? "" : "&";
    out += std::string(key) + "=" + PercentEncode(value);
  };
  if (!q.filter.empty()) add("filter", q.filter);
  if (!q.state.empty()) add("state", q.state);
  if (!q.sort.empty()) add("sort", q.sort);
  if (q.descending) add("desc", "1");
  if (offset != 0) add("offset", std::to_string(offset));
  if (q.limit != kHostPageRows) add("limit", std::to_string(q.limit));
  return out;
}

// Takes the snapshot over and moves its strings into the rows, so that a large table is not
// copied.
HostTable::HostTable(HostSnapshot snapshot) : historyFolder_(std::move(snapshot.historyFolder)) {
  HostStateCounts counts;
  // In the host list's order; the samples come in slot order.
  std::vector<uint32_t> order(snapshot.hosts.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Brings the details to the length of the hosts, so that the same index is valid in both;
  // missing ones are default values.
  snapshot.details.resize(snapshot.hosts.size());  // none when the snapshot was taken without
  auto byRow = [&](uint32_t a, uint32_t b) { return snapshot.details[a].row < snapshot.details[b].row; };
  // The order is often likely to be right already, and the check costs one pass instead of a sort.
  if (!std::is_sorted(order.begin(), order.end(), byRow)) std::sort(order.begin(), order.end(), byRow);
  rows_.reserve(order.size());
  // A text without control characters is its own escaped form: most names are moved,
  // not copied (the raw name stays in the details only where it differs).
  auto shown = [](std::string& text) { return HasControlCharacter(text) ? EscapeControls(text) : std::move(text); };
  for (uint32_t i : order) {
    HostRow& r = rows_.emplace_back();
    r.sample = std::move(snapshot.hosts[i]);
    r.detail = std::move(snapshot.details[i]);
    HostDetails& d = r.detail;
    // If the name is moved, d.name is left empty, and Find and HostLink take an empty d.name of a
    // named host to mean that r.name is the raw name. Filling d.name again would be harmless, but
    // emptying an escaped one would lose the raw text.
    if (d.named) r.name = shown(d.name);
    std::string dotted = d.ipv6.empty() ? Dotted(r.sample.address) : d.ipv6;
    std::string address = AddressText(dotted, d.byHostName, d.hostName);
    r.address = shown(address);
    // As the history writer names it.
    r.identity = d.byHostName ? d.hostName : !d.ipv6.empty() ? d.ipv6 : r.sample.address != 0 ? dotted : std::string();
    // The heading's counts are made from the same key as the state filter, so the two agree on
    // which hosts are in a state.
    r.stateKey = StateKey(r.sample.suspended, d.eventState);
    r.state = r.sample.suspended ? "suspended" : StateWord(d.eventState);
    switch (r.stateKey) {
      case 0:
        ++counts.up;
        break;
      case 2:
        ++counts.down;
        break;
      case 3:
        ++counts.lossRate;
        break;
      case 4:
        ++counts.unreachable;
        break;
      case 5:
        ++counts.suspended;
        break;
      default:
        ++counts.changing;
    }
  }
  heading_ = StatusHeading(snapshot.probing, static_cast<uint32_t>(rows_.size()), counts);
}

// Filters by pointer first, then orders no more than the requested page needs, then copies those
// pointers out. They point into rows_, so the page is valid as long as the table lives.
HostTable::Page HostTable::Select(const HostQuery& q) const {
  Page page;
  const std::string filter = Lower(q.filter);
  // The filter is already in lower case, so just the letters of the searched text are folded
  // during the comparison, without a copy per row.
  auto has = [&](const std::string& text) {
    return std::search(text.begin(), text.end(), filter.begin(), filter.end(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           }) != text.end();
  };
  // Stays -1 when no state is asked for, which lets hosts in any state through.
  int state = -1;
  for (size_t i = 0; i < kStateCount; ++i)
    if (q.state == kStateKeys[i]) state = static_cast<int>(i);
  std::vector<const HostRow*> matched;
  matched.reserve(filter.empty() && state < 0 ? rows_.size() : 1024);
  for (const HostRow& r : rows_) {
    if (state >= 0 && r.stateKey != state) continue;
    if (!filter.empty() && !has(r.name) && !has(r.address)) continue;
    matched.push_back(&r);
  }
  page.matched = matched.size();
  // An offset past the last match is drawn back to the end, which gives an empty page and keeps
  // the iterators below in range.
  page.offset = std::min(q.offset, matched.size());
  const size_t end = std::min(matched.size(), page.offset + q.limit);
  const int key = SortKey(q.sort);
  if (key >= 0 || q.descending) {
    // Only the rows of the page are put in order: the rest only as far as to know
    // which they are.
    auto less = [&](const HostRow* a, const HostRow* b) { return Before(*a, *b, key, q.descending); };
    auto first = matched.begin() + static_cast<std::ptrdiff_t>(page.offset);
    // With offset 200 and limit 100, this puts the 200 rows that sort first in front, in no
    // particular order, and the partial sort then orders rows 200 to 299 from the rest. Both steps
    // must use the same comparison.
    if (page.offset > 0 && first != matched.end()) std::nth_element(matched.begin(), first, matched.end(), less);
    std::partial_sort(first, matched.begin() + static_cast<std::ptrdiff_t>(end), matched.end(), less);
  }
  page.rows.assign(matched.begin() + static_cast<std::ptrdiff_t>(page.offset),
                   matched.begin() + static_cast<std::ptrdiff_t>(end));
  return page;
}

// Looks through all identities before trying names, host names and addresses. A host whose name
// equals another host's identity therefore cannot capture that other host's link. Among several
// matches of the second kind the first in list order wins.
const HostRow* HostTable::Find(std::string_view which) const {
  if (which.empty()) return nullptr;
  for (const HostRow& r : rows_)
    if (r.identity == which) return &r;
  for (const HostRow& r : rows_) {
    const HostDetails& d = r.detail;
    // The raw name: in the details where escaping changed it, else as shown.
    if ((d.named && (d.name.empty() ? r.name : d.name) == which) || d.hostName == which || r.address == which ||
        (d.ipv6.empty() && r.sample.address != 0 && Dotted(r.sample.address) == which))
      return &r;
  }
  return nullptr;
}

// Prefers the identity, which Find tries first. The fallback is the raw name, not the escaped one,
// because Find compares with the raw name. A host with neither gets an empty link, and the list
// then shows its name as plain text.
std::string HostLink(const HostRow& row) {
  if (!row.identity.empty()) return "/host/" + PercentEncode(row.identity);
  if (row.detail.named) return "/host/" + PercentEncode(row.detail.name.empty() ? row.name : row.detail.name);
  return {};
}

std::string RoundTripCell(const HostRow& row) {
  return row.sample.received == 0 ? std::string("-") : HistoryMs(row.sample.rttMicros) + " ms";
}

// A time of 0 stands for no change yet. Other times are shown in the local time zone of the
// machine running the program.
std::string ChangedCell(const HostRow& row) {
  if (row.detail.changedAt == 0) return "-";
  time_t when = static_cast<time_t>(row.detail.changedAt);
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Gives the page of rows that StatusPageHtml would show for the same query. Round trip, loss and
// change time are sent as finished cell texts from the same functions, so both forms read alike;
// the two packet counts are numbers.
std::string HostsJson(const HostTable& table, const HostQuery& q) {
  const HostTable::Page page = table.Select(q);
  std::string out;
  out.reserve(256 + page.rows.size() * 220);
  out += "{\"heading\":\"" + JsonEscape(table.heading()) + "\",\"total\":" + std::to_string(table.rows().size()) +
         ",\"matched\":" + std::to_string(page.matched) + ",\"offset\":" + std::to_string(page.offset) +
         ",\"limit\":" + std::to_string(q.limit) + ",\"rows\":[";
  bool first = true;
  for (const HostRow* r : page.rows) {
    out += first ? "{" : ",{";
    first = false;
    out += "\"name\":\"" + JsonEscape(r->name) + "\",\"address\":\"" + JsonEscape(r->address) + "\",\"state\":\"" +
           r->state + "\",\"key\":\"" + kStateKeys[r->stateKey] + "\",\"rtt\":\"" + RoundTripCell(*r) +
           "\",\"loss\":\"" + LostRateText(r->detail.lostRate) + "\",\"sent\":" + std::to_string(r->sample.sent) +
           ",\"received\":" + std::to_string(r->sample.received) + ",\"changed\":\"" + ChangedCell(*r) +
           "\",\"link\":\"" + JsonEscape(HostLink(*r)) + "\"}";
  }
  out += "]}\n";
  return out;
}

// Builds the list so that it works with links and a form alone. Filter, sort words and host texts
// pass through HtmlEscape before they enter the markup.
std::string StatusPageHtml(const HostTable& table, const HostQuery& q) {
  const HostTable::Page page = table.Select(q);
  std::string out;
  out.reserve(4096 + page.rows.size() * 400);
  out += kHead;
  out += "<script src=\"/static/page.js\" defer></script><title>Hostwarden</title></head>\n<body class=\"hosts\">";
  out += "<header><h1>Hostwarden</h1><p id=\"heading\">" + HtmlEscape(table.heading()) + "</p></header>\n";
  // The query as a form, so that filtering works without the script too.
  out +=
      "<form id=\"query\" method=\"get\" action=\"/\"><label>Filter <input type=\"search\" name=\"filter\" "
      "id=\"filter\" value=\"" +
      HtmlEscape(q.filter) + "\" placeholder=\"name or address\"></label> <label>State <select name=\"state\" " +
      "id=\"state\"><option value=\"\">any</option>";
  for (size_t i = 0; i < kStateCount; ++i) {
    out += std::string("<option value=\"") + kStateKeys[i] + "\"" + (q.state == kStateKeys[i] ? " selected" : "") +
           ">" + kStateLabels[i] + "</option>";
  }
  out += "</select></label>";
  // Submitting a GET form replaces the whole query with the form's fields, so sort, direction and
  // limit travel as hidden ones. The offset is left out on purpose of the result: a new filter
  // starts at its first row.
  if (!q.sort.empty()) out += "<input type=\"hidden\" name=\"sort\" value=\"" + HtmlEscape(q.sort) + "\">";
  if (q.descending) out += "<input type=\"hidden\" name=\"desc\" value=\"1\">";
  if (q.limit != kHostPageRows)
    out += "<input type=\"hidden\" name=\"limit\" value=\"" + std::to_string(q.limit) + "\">";
  // Uses the offset Select settled on, which may be lower than the one asked for.
  const std::string here = HostQueryText(q, page.offset);
  out += " <button type=\"submit\">Show</button> <a id=\"refresh\" href=\"/" +
         HtmlEscape(here.empty() ? "" : "?" + here) + "\">Refresh</a> <span id=\"live\"></span></form>\n";

  out += "<table id=\"hosts\"><thead><tr>";
  for (size_t c = 0; c < std::size(kSortKeys); ++c) {
    HostQuery sorted = q;
    const bool current = q.sort == kSortKeys[c];
    sorted.sort = kSortKeys[c];
    // Choosing the current column turns its direction round; choosing another starts it ascending.
    // The links pass offset 0, since a position in the old order means nothing in the new one.
    sorted.descending = current && !q.descending;
    const char* mark = !current ? "" : q.descending ? " \u25BE" : " \u25B4";
    // Columns 3 to 6 are round trip, loss, sent and received, the ones marked as numbers.
    out += std::string("<th data-sort=\"") + kSortKeys[c] + "\"" + (c >= 3 && c <= 6 ? " class=\"num\"" : "") +
           (current ? (q.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"") : "") +
           "><a href=\"/?" + HtmlEscape(HostQueryText(sorted, 0)) + "\">" + kColumnLabels[c] + "</a>" + mark + "</th>";
  }
  out += "</tr></thead>\n<tbody id=\"rows\">";
  for (const HostRow* r : page.rows) {
    out += "<tr data-key=\"" + std::string(kStateKeys[r->stateKey]) + "\"><td class=\"name\">";
    const std::string link = HostLink(*r);
    if (!link.empty()) out += "<a href=\"" + HtmlEscape(link) + "\">";
    // The bdi element isolates the text direction, so that a right-to-left name does not reorder
    // what stands beside it.
    out += "<bdi>" + HtmlEscape(r->name.empty() ? r->address : r->name) + "</bdi>";
    if (!link.empty()) out += "</a>";
    out += "</td><td><bdi>" + HtmlEscape(r->address) + "</bdi></td><td class=\"state " + kStateKeys[r->stateKey] +
           "\">" + r->state + "</td><td class=\"num\">" + RoundTripCell(*r) + "</td><td class=\"num\">" +
           LostRateText(r->detail.lostRate) + "</td><td class=\"num\">" + std::to_string(r->sample.sent) +
           "</td><td class=\"num\">" + std::to_string(r->sample.received) + "</td><td>" + ChangedCell(*r) +
           "</td></tr>\n";
  }
  out += "</tbody></table>\n<nav id=\"pager\"><span id=\"range\">";
  if (page.matched == 0) {
    out += table.rows().empty() ? "no hosts" : "no host matches";
  } else {
    // Rows are counted from 1 for the reader: offset 100 with 50 rows reads 101 to 150.
    out += std::to_string(page.offset + 1) + "\u2013" + std::to_string(page.offset + page.rows.size()) + " of " +
           std::to_string(page.matched);
  }
  if (page.matched != table.rows().size()) out += " (" + std::to_string(table.rows().size()) + " hosts)";
  out += "</span> ";
  // The offsets are unsigned, so offset 30 with limit 100 must give 0 here instead of wrapping to
  // a huge number.
  const size_t previous = page.offset >= q.limit ? page.offset - q.limit : 0;
  out += page.offset > 0 ? "<a id=\"previous\" href=\"/?" + HtmlEscape(HostQueryText(q, previous)) + "\">Previous</a>"
                         : std::string("<a id=\"previous\" hidden>Previous</a>");
  out += " ";
  out += page.offset + page.rows.size() < page.matched
             ? "<a id=\"next\" href=\"/?" + HtmlEscape(HostQueryText(q, page.offset + q.limit)) + "\">Next</a>"
             : std::string("<a id=\"next\" hidden>Next</a>");
  out += "</nav>\n<footer><a href=\"/metrics\">Metrics</a> for Prometheus</footer></body></html>\n";
  return out;
}

std::string HostPageHtml(const HostRow& r, const std::vector<HistoryEntry>& minutes,
                         const std::vector<HistoryEntry>& hours, uint32_t minuteSlots, int64_t now,
                         const std::string& note) {
  const std::string title = r.name.empty() ? r.address : r.name;
  std::string out;
  out.reserve(65536);
  out += kHead;
  out += "<title>" + HtmlEscape(title) + " \u2013 Hostwarden</title></head>\n<body class=\"host\">";
  out += "<header><h1>Hostwarden</h1><p><a href=\"/\">All hosts</a></p></header>\n";
  out += "<h2><bdi>" + HtmlEscape(title) + "</bdi></h2>\n<table id=\"fields\">";
  // Writes the value as it is given, so a caller with free text must escape it first, as the name
  // and address below do.
  auto field = [&](const char* label, const std::string& value, const char* cls = nullptr) {
    out += std::string("<tr><th>") + label + "</th><td" + (cls ? std::string(" class=\"") + cls + "\"" : "") +
           "><bdi>" + value + "</bdi></td></tr>";
  };
  field("Name", HtmlEscape(r.name));
  field("Address", HtmlEscape(r.address));
  // The temporary string lives until the end of this call, so the pointer is valid for as long as
  // field uses it.
  field("State", r.state, (std::string("state ") + kStateKeys[r.stateKey]).c_str());
  field("Last round trip", RoundTripCell(r));
  field("Loss", LostRateText(r.detail.lostRate));
  field("Sent", std::to_string(r.sample.sent));
  field("Received", std::to_string(r.sample.received));
  field("Last change", ChangedCell(r));
  out += "</table>\n";
  // Escaped once for the attributes; the CSV links append their query directly to it.
  const std::string self = HtmlEscape(HostLink(r));
  out += "<p class=\"links\"><a href=\"" + self + "\">Refresh</a> \u00B7 History as CSV: <a href=\"" + self +
         "?format=csv\">minutes</a>, <a href=\"" + self + "?format=csv&amp;hours=1\">hours</a></p>\n";
  if (!note.empty()) out += "<p class=\"note\">" + HtmlEscape(note) + "</p>\n";
  struct Range {
    const char* label;
    int64_t seconds;
  };
  static constexpr Range kRanges[] = {
      {"3 hours", 3 * 3600}, {"30 hours", 30 * 3600}, {"10 days", 10 * 86400}, {"400 days", 400 * 86400}};
  // The same two series are passed for every range, and the span in seconds tells the drawing how
  // far back from now to go.
  for (const Range& range : kRanges) {
    out += std::string("<section class=\"graph\"><h3>") + range.label + "</h3>";
    out += HistoryRangeSvg(minutes, hours, minuteSlots, now, range.seconds);
    out += "</section>\n";
  }
  out +=
      "<p class=\"legend\">The line is the median round trip, its colour the loss (green none, yellow a quarter, "
      "red all); the band spans the 10th to the 90th percentile; red shading marks time without any reply; the "
      "strip under the plot is the loss again.</p>\n";
  out += "<footer><a href=\"/metrics\">Metrics</a> for Prometheus</footer></body></html>\n";
  return out;
}

}  // namespace hw

namespace hw {

// The policy allows scripts, styles, images and requests from this server alone and refuses inline
// scripts and style sheets, so the page's script and style have to stay separate files under
// /static. no-store keeps browsers from showing saved figures as current.
void AddPageHeaders(HttpResponse* r) {
  r->headers.emplace_back("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
                          "'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  r->headers.emplace_back("X-Content-Type-Options", "nosniff");
  r->headers.emplace_back("Referrer-Policy", "no-referrer");
  r->headers.emplace_back("Cache-Control", "no-store");
}

// Returns the shared table, building a new one when the old has reached reuseMs_. On failure it
// fills in *failed and returns null, and the caller must then send that response; on success
// *failed is untouched.
std::shared_ptr<const HostTable> StatusPages::Table(HttpResponse* failed) {
  const auto now = std::chrono::steady_clock::now();
  if (!table_ || now - tableAt_ >= std::chrono::milliseconds(reuseMs_)) {
    // Let go before the new snapshot is taken, so that two tables exist together just while an
    // earlier answer still holds the old one. If the request then fails, the empty pointer makes
    // the next call try again.
    table_.reset();
    HostSnapshot snapshot;
    // Must be set before the request: the rows take their names, states and list positions from
    // the details.
    snapshot.withDetails = true;
    if (!RequestHostSnapshot(window_, &snapshot)) {
      failed->status = 503;
      failed->body = "Hostwarden is closing\n";
      return nullptr;
    }
    table_ = std::make_shared<const HostTable>(std::move(snapshot));
    tableAt_ = now;
  }
  return table_;
}

// Fixed files and unknown paths are answered before the table is asked for, so they cost the
// window thread nothing.
HttpResponse StatusPages::Answer(const std::string& path, const std::string& query) {
  HttpResponse r;
  AddPageHeaders(&r);
  if (path == "/static/page.js") {
    r.contentType = "text/javascript; charset=utf-8";
    r.body = kPageJs;
    return r;
  }
  if (path == "/static/icon.svg" || path == "/favicon.ico") {
    r.contentType = "image/svg+xml";
    r.body = kPageIcon;
    return r;
  }
  if (path == "/static/page.css") {
    r.contentType = "text/css; charset=utf-8";
    r.body = kPageCss;
    return r;
  }
  const bool hosts = path == "/api/hosts";
  if (path != "/" && !hosts && path.rfind("/host/", 0) != 0) {
    r.status = 404;
    r.body = "not found; the hosts are at / and the metrics at /metrics\n";
    return r;
  }
  // Past the test above, a path that is neither / nor the JSON one begins with "/host/", whose six
  // characters are cut off here.
  if (!hosts && path != "/") return HostPage(PercentDecode(std::string_view(path).substr(6), false), query);
  const auto table = Table(&r);
  if (!table) return r;
  if (hosts) {
    r.contentType = "application/json";
    r.body = HostsJson(*table, ParseHostQuery(query));
  } else {
    r.contentType = "text/html; charset=utf-8";
    r.body = StatusPageHtml(*table, ParseHostQuery(query));
  }
  return r;
}

// Finds the host, opens its history and answers with CSV or the page. It makes a response of its
// own, so it adds the page headers itself.
HttpResponse StatusPages::HostPage(const std::string& which, const std::string& query) {
  HttpResponse r;
  AddPageHeaders(&r);
  const auto table = Table(&r);
  if (!table) return r;
  const HostRow* row = table->Find(which);
  if (row == nullptr) {
    r.status = 404;
    r.body = "no host matches '" + EscapeControls(which) + "'; the hosts are listed at /\n";
    return r;
  }
  HistoryFile file;
  std::string error;
  // The file is looked up by the row's identity, not by the text in the request, so a host reached
  // by name or by address leads to the same history. Without an identity or a history folder this
  // counts as no history.
  const int opened = row->identity.empty() || table->historyFolder().empty()
                         ? kHistoryNotFound
                         : file.OpenForReading(HistoryFilePath(table->historyFolder(), row->identity), &error);
  const bool csv = QueryValue(query, "format") == "csv";
  if (csv) {
    if (opened != kHistoryOpened) {
      // A missing history is the ordinary case of a host with nothing recorded and gives 404; any
      // other failure to open gives 500 with its reason.
      r.status = opened == kHistoryNotFound ? 404 : 500;
      r.body =
          opened == kHistoryNotFound ? "no round-trip history for '" + EscapeControls(which) + "'\n" : error + "\n";
      return r;
    }
    r.contentType = "text/csv; charset=utf-8";
    r.body = HistoryText(QueryValue(query, "hours") == "1" ? ReadHistoryHours(file) : file.ReadMinutes(), true);
    return r;
  }
  std::vector<HistoryEntry> minutes, hours;
  std::string note;
  if (opened == kHistoryOpened) {
    minutes = file.ReadMinutes();
    hours = ReadHistoryHours(file);
  } else {
    // Unlike the CSV, the page is still sent without a history: the host's fields are shown, the
    // two series stay empty and a note says why.
    note = opened == kHistoryNotFound ? "No round trips recorded for this host yet"
                                      : "The history cannot be read: " + EscapeControls(error);
  }
  r.contentType = "text/html; charset=utf-8";
  r.body = HostPageHtml(*row, minutes, hours, file.minuteSlots(), static_cast<int64_t>(std::time(nullptr)), note);
  return r;
}

}  // namespace hw
