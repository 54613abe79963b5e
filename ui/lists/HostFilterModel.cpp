#include "ui/lists/HostFilterModel.h"

#include <cstring>

#include "core/HostEntry.h"
#include "core/HostList.h"
#include "engine/HostStatus.h"
#include "probe/HostText.h"
#include "ui/lists/HostListModel.h"

namespace hw {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// needle is folded already; the text is folded as it is compared, without a copy.
bool Holds(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  const size_t last = text.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    size_t j = 0;
    while (j < needle.size() && Fold(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

bool HostMatchesFilter(const HostRecord& host, std::string_view needle) {
  if (needle.empty()) return true;
  if (Holds(host.name, needle) || Holds(host.description, needle)) return true;
  // The address text as column 1 shows it: the address (dotted, or IPv6) and host name.
  if (Holds(HostAddressText(host), needle)) return true;
  if (Holds(host.HostName(), needle)) return true;
  if (Holds(ProbeResultText(host.probeResult.load(std::memory_order_relaxed)), needle)) return true;
  const bool suspended = (host.options.load(std::memory_order_relaxed) & kHostOptionSuspended) != 0;
  return Holds(suspended ? "suspended" : StateWord(host.eventState), needle);
}

HostFilterModel::HostFilterModel(HostListModel* source, QObject* parent) : QSortFilterProxyModel(parent) {
  setSourceModel(source);
  setDynamicSortFilter(false);
}

void HostFilterModel::SetFilterText(const QString& text) {
  if (text == text_) return;
  // One reset rather than a removal per block of rows that no longer match: at 65535
  // rows the views would spend seconds on thousands of removals. The reset clears the
  // mapping, which is built again with the new text.
  beginResetModel();
  text_ = text;
  const QByteArray utf8 = text.toUtf8();
  needle_.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
  for (char& c : needle_) c = Fold(c);
  endResetModel();
}

bool HostFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const HostRecord* host = HostAtRow(static_cast<uint32_t>(sourceRow));
  return host != nullptr && HostMatchesFilter(*host, needle_);
}

}  // namespace hw
