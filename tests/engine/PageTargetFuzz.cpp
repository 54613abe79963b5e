// Fuzz entry point for the status page's reading of a request's target: no path or
// query may crash it, the query's figures stay in their bounds and its words among
// their choices, and nothing of the input comes out as markup in the page or the JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/StatusPage.h"
#include "engine/WebText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hw;
  const std::string target(reinterpret_cast<const char*>(data), size);
  const size_t mark = target.find('?');
  const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
  const std::string path = PercentDecode(target.substr(0, mark), false);
  if (path.size() > target.size()) std::abort();
  const HostQuery q = ParseHostQuery(query);
  if (q.limit < 1 || q.limit > kMaxHostPageRows || q.offset > 65535) std::abort();
  bool known = q.state.empty();
  for (const char* k : kStateKeys) known = known || q.state == k;
  if (!known) std::abort();
  known = q.sort.empty();
  for (const char* k : kSortKeys) known = known || q.sort == k;
  if (!known) std::abort();
  // A table of one host named by the path: the page and the JSON hold the input only
  // as text.
  HostSnapshot snapshot;
  snapshot.hosts.emplace_back();
  HostDetails& d = snapshot.details.emplace_back();
  d.name = path;
  d.named = !path.empty();
  const HostTable table(std::move(snapshot));
  const std::string json = HostsJson(table, q);
  if (json.find('<') != std::string::npos || json.find('\n') != json.size() - 1) std::abort();
  const std::string html = StatusPageHtml(table, q);
  if (html.find("<script>") != std::string::npos || html.find("<img") != std::string::npos) std::abort();
  if (!path.empty() && table.Find(path) == nullptr) std::abort();
  return 0;
}
