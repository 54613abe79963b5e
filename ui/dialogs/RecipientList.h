#pragma once
// The mail recipient list of the "Mail" page: a working copy of the settings'
// recipient table, one address and its mail group id a row. Add, Delete and the entry
// dialog change only the list; the table is written when the Setup dialog's OK is
// pressed, and then only its first 256 rows. The list itself may hold any number.
#include <QTableWidget>
#include <string>
#include <vector>

namespace hw {

struct Settings;

class RecipientList : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { kAddressColumn, kGroupColumn, kColumnCount };

  explicit RecipientList(QWidget* parent = nullptr);

  // The rows of the settings' table (nothing when there is no record).
  void Fill(const Settings* settings);
  // Writes the first 256 rows into the settings' table and its count.
  void Store(Settings& settings) const;

  void AppendRow(const QString& address, int32_t groupId);
  void SetRow(int row, const QString& address, int32_t groupId);
  QString Address(int row) const;
  // The row's group id text read as a number.
  int32_t GroupId(int row) const;
  // The selected row, or -1.
  int SelectedRow() const;
  // The addresses of the first 256 rows, as the settings would hold them.
  std::vector<std::string> StoredAddresses() const;
};

}  // namespace hw
