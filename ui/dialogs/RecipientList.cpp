/*
 * Holds the recipients as plain cell text, with no second copy beside the table, so addresses and
 * group ids are read back from the cells whenever they are asked for. Fill replaces the rows from
 * a settings record, AppendRow and SetRow edit them, and Store writes them back. Text is converted
 * with FromStored on the way in and ToStored on the way out. Fill, Store and StoredAddresses stop
 * at kMaxMailAddresses; AppendRow does not.
 */
#include "ui/dialogs/RecipientList.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

#include "core/Settings.h"
#include "ui/TextConvert.h"
#include "ui/dialogs/DialogNumber.h"

namespace hw {
namespace {

// A stored group id is read from a field of 256 characters.
constexpr size_t kGroupIdChars = 256;

// The flags leave out editing, so a cell's text changes only through code. The table owns the item
// once setItem has taken it.
QTableWidgetItem* NewItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return item;
}

}  // namespace

RecipientList::RecipientList(QWidget* parent) : QTableWidget(0, kColumnCount, parent) {
  setHorizontalHeaderLabels({QStringLiteral("Mail Address"), QStringLiteral("Mail Group ID")});
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().lineSpacing() + 6);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setShowGrid(false);
  // About 32 and 13 average characters: an address and a group id fit without cutting.
  const int chars = fontMetrics().averageCharWidth();
  // In some fonts the title is wider than 13 average characters. With an average of 7 pixels and a
  // title of 85, the column gets max(91, 113) = 113.
  const int groupTitle = fontMetrics().horizontalAdvance(QStringLiteral("Mail Group ID")) + 4 * chars;
  setColumnWidth(kAddressColumn, 32 * chars);
  setColumnWidth(kGroupColumn, std::max(13 * chars, groupTitle));
  // Both columns in view without scrolling sideways.
  setMinimumWidth(columnWidth(kAddressColumn) + columnWidth(kGroupColumn) + verticalScrollBar()->sizeHint().width() +
                  2 * frameWidth());
}

// Old rows go first, so a null record leaves an empty list and a second Fill does not add to the
// first.
void RecipientList::Fill(const Settings* settings) {
  setRowCount(0);
  if (settings == nullptr) return;
  // A stored count above the limit is cut here, which keeps the index below kMaxMailAddresses.
  const uint32_t count = std::min(settings->mailAddressCount, kMaxMailAddresses);
  for (uint32_t i = 0; i < count; ++i) AppendRow(FromStored(settings->mailAddresses[i]), settings->mailGroupIds[i]);
}

// Entries past the new count keep their old contents. Storing 3 rows over 5 entries writes 0 to 2
// and sets the count to 3; entries 3 and 4 stay but no longer count.
void RecipientList::Store(Settings& settings) const {
  const uint32_t count = std::min(static_cast<uint32_t>(rowCount()), kMaxMailAddresses);
  for (uint32_t i = 0; i < count; ++i) {
    const int row = static_cast<int>(i);
    settings.mailAddresses[i] = ToStored(Address(row));
    settings.mailGroupIds[i] = GroupId(row);
  }
  settings.mailAddressCount = count;
}

// The row must exist before setItem can place cells in it.
void RecipientList::AppendRow(const QString& address, int32_t groupId) {
  const int row = rowCount();
  insertRow(row);
  setItem(row, kAddressColumn, NewItem(address));
  setItem(row, kGroupColumn, NewItem(QString::number(groupId)));
}

// A row outside the table is ignored, such as the -1 that SelectedRow gives with no selection.
// Both cells are taken to exist, as AppendRow makes them together.
void RecipientList::SetRow(int row, const QString& address, int32_t groupId) {
  if (row < 0 || row >= rowCount()) return;
  item(row, kAddressColumn)->setText(address);
  item(row, kGroupColumn)->setText(QString::number(groupId));
}

QString RecipientList::Address(int row) const {
  const QTableWidgetItem* cell = item(row, kAddressColumn);
  return cell != nullptr ? cell->text() : QString();
}

// A missing cell reads as 0, just as Address gives an empty string for one.
int32_t RecipientList::GroupId(int row) const {
  const QTableWidgetItem* cell = item(row, kGroupColumn);
  return cell != nullptr ? ReadDialogNumber(cell->text(), kGroupIdChars) : 0;
}

// Single selection of whole rows leaves at most one range, so its top row is the selected one.
int RecipientList::SelectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.constFirst().topRow();
}

std::vector<std::string> RecipientList::StoredAddresses() const {
  const int count = std::min(rowCount(), static_cast<int>(kMaxMailAddresses));
  std::vector<std::string> addresses;
  addresses.reserve(static_cast<size_t>(count));
  for (int row = 0; row < count; ++row) addresses.push_back(ToStored(Address(row)));
  return addresses;
}

}  // namespace hw
