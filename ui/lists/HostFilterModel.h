#pragma once
// The find filter of the host list: a view of the host list model that shows only the
// hosts whose name, address text, description or state text holds the text looked for
// (letters of either case alike). It filters what the view shows, never the table: the
// host list keeps every host, its order and the saved configuration.
//
// The filter is taken again as the text changes and when rows come or go; a host whose
// state changes keeps its place in the filtered view until the text changes, so a busy
// table does not re-filter 65535 rows at every refresh.
#include <QSortFilterProxyModel>
#include <string>
#include <string_view>

namespace hw {

struct HostRecord;
class HostListModel;

// Whether the host holds `needle` (already lower case, ASCII letters folded) in its
// name, address text, description, probe result text or state word.
bool HostMatchesFilter(const HostRecord& host, std::string_view needle);

class HostFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit HostFilterModel(HostListModel* source, QObject* parent = nullptr);

  void SetFilterText(const QString& text);
  const QString& filterText() const { return text_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString text_;
  std::string needle_;
};

}  // namespace hw
