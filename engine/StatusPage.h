#pragma once
// The status page's content, made on the metrics server's thread from a host snapshot:
// the host table (`/`, and `/api/hosts` for its live updates, a page of rows at a
// time), a host's page with its history drawn (`/host/ADDRESS-OR-NAME`), and that
// history as CSV. Every text from the configuration goes through WebText.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/HostSnapshot.h"
#include "platform/HistoryFile.h"
#include "platform/HttpServer.h"
#include "platform/MessageTarget.h"

namespace hw {

inline constexpr size_t kHostPageRows = 100;      // rows a page shows unless asked
inline constexpr size_t kMaxHostPageRows = 1000;  // the most one page holds

// Which rows the table shows: ?filter=TEXT&state=WORD&sort=COLUMN&desc=1&offset=N&limit=N.
struct HostQuery {
  std::string filter;  // case-insensitive part of the name or the address text
  std::string state;   // one of kStateKeys' words; empty: every state
  std::string sort;    // one of kSortKeys' words; empty: the host list's order
  bool descending = false;
  size_t offset = 0;
  size_t limit = kHostPageRows;
};
HostQuery ParseHostQuery(std::string_view query);
// The query as a URL's query part ("filter=a&sort=name"), leaving out what is default;
// offset as given.
std::string HostQueryText(const HostQuery& q, size_t offset);

// The words of the state filter, and of the sort.
inline constexpr const char* kStateKeys[] = {"up", "changing", "down", "loss", "unreachable", "suspended"};
inline constexpr const char* kSortKeys[] = {"name", "address", "state", "rtt", "loss", "sent", "received", "changed"};

// One host as the pages show it: the texts made once per snapshot.
struct HostRow {
  HostSample sample;
  HostDetails detail;
  std::string name;        // the host's own name, escaped as --status shows it; may be empty
  std::string address;     // the address text (with the host name), escaped the same
  std::string identity;    // whose history it is (the host name, else the address); may be empty
  const char* state = "";  // "up", "down", ..., "suspended"
  int stateKey = 0;        // index into kStateKeys
};
// "/host/..." by the row's history identity, else by its name; empty for neither.
std::string HostLink(const HostRow& row);

class HostTable {
 public:
  HostTable() = default;
  explicit HostTable(HostSnapshot snapshot);
  const std::vector<HostRow>& rows() const { return rows_; }
  const std::string& heading() const { return heading_; }  // the counts line of --status
  const std::string& historyFolder() const { return historyFolder_; }

  struct Page {
    std::vector<const HostRow*> rows;
    size_t matched = 0;  // rows that pass the filters
    size_t offset = 0;   // the first row's place among them
  };
  Page Select(const HostQuery& q) const;
  // The host that `which` names: its history identity, its name, its address text or
  // dotted address; null when none.
  const HostRow* Find(std::string_view which) const;

 private:
  std::vector<HostRow> rows_;
  std::string heading_;
  std::string historyFolder_;
};

// The answers.
std::string HostsJson(const HostTable& table, const HostQuery& q);
std::string StatusPageHtml(const HostTable& table, const HostQuery& q);
// A host's page: its fields and its history over 3 hours, 30 hours, 10 days and 400
// days; note says why there is no history (empty when there is one).
std::string HostPageHtml(const HostRow& row, const std::vector<HistoryEntry>& minutes,
                         const std::vector<HistoryEntry>& hours, uint32_t minuteSlots, int64_t now,
                         const std::string& note);

// The texts of the row's cells.
std::string RoundTripCell(const HostRow& row);
std::string ChangedCell(const HostRow& row);

// The page's answers on the metrics server's thread. Requests within reuseMs share one
// snapshot of the hosts (the live page asks once a second per open page).
class StatusPages {
 public:
  StatusPages(MessageTarget& window, uint32_t reuseMs) : window_(window), reuseMs_(reuseMs) {}
  // path without the query; query without the "?".
  HttpResponse Answer(const std::string& path, const std::string& query);

 private:
  // The current table, or null with *failed the answer (the window is closing).
  std::shared_ptr<const HostTable> Table(HttpResponse* failed);
  HttpResponse HostPage(const std::string& which, const std::string& query);

  MessageTarget& window_;
  uint32_t reuseMs_;
  std::shared_ptr<const HostTable> table_;
  std::chrono::steady_clock::time_point tableAt_;
};

// The header fields of every page answer: a strict Content-Security-Policy (the page's
// own script and style only, nothing fetched from elsewhere, no framing), no sniffing,
// no referrer, no caching.
void AddPageHeaders(HttpResponse* r);

}  // namespace hw
