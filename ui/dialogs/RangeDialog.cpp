/*
 * Builds the form for an address range and turns it into new rows of the host list. The
 * constructor places the group boxes of fields_ beside the address fields and connects Add to
 * Apply. Apply reads the common fields into one HostEntry, which serves as the pattern for the
 * whole range, and hands it to the IPv4 or the IPv6 range function. On success it records where
 * the new rows lie, gives them their alerting settings and accepts; a refusal leaves the dialog
 * open with its fields as typed.
 */
#include "ui/dialogs/RangeDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "ui/dialogs/DialogFrame.h"
#include "ui/dialogs/DialogPicture.h"
#include "ui/widgets/AccessibleNames.h"
#include "ui/widgets/NumberField.h"

namespace hw {

RangeDialog::RangeDialog(QWidget* parent) : QDialog(parent), fields_(this) {
  setWindowTitle(QStringLiteral("Add IP Range"));
  SetDialogFrame(this);
  setModal(true);

  first_ = new Ipv4Edit(this);
  end_ = new Ipv4Edit(this);
  resolve_ = new QCheckBox(QStringLiteral("Resolve the IP to hostname"), this);
  auto* destination = new QGridLayout;
  auto* firstLabel = new QLabel(QStringLiteral("First IP Address :"), this);
  auto* endLabel = new QLabel(QStringLiteral("End IP Address :"), this);
  firstLabel->setBuddy(first_);
  endLabel->setBuddy(end_);
  destination->addWidget(firstLabel, 0, 0);
  destination->addWidget(first_, 0, 1);
  destination->addWidget(endLabel, 1, 0);
  destination->addWidget(end_, 1, 1);
  first6_ = new QLineEdit(this);
  end6_ = new QLineEdit(this);
  first6_->setPlaceholderText(QStringLiteral("2001:db8::1"));
  end6_->setPlaceholderText(QStringLiteral("2001:db8::ff"));
  auto* first6Label = new QLabel(QStringLiteral("First IPv6 :"), this);
  auto* end6Label = new QLabel(QStringLiteral("End IPv6 :"), this);
  first6Label->setBuddy(first6_);
  end6Label->setBuddy(end6_);
  destination->addWidget(first6Label, 0, 2);
  destination->addWidget(first6_, 0, 3);
  destination->addWidget(end6Label, 1, 2);
  destination->addWidget(end6_, 1, 3);
  destination->addWidget(resolve_, 2, 0, 1, 4);
  QGroupBox* destinationGroup =
      MakeHostGroup(QStringLiteral("Destination"), QStringLiteral("destination"), destination, this);

  auto* columns = new QGridLayout;
  columns->addWidget(fields_.descriptGroup, 0, 0);
  columns->addWidget(destinationGroup, 1, 0);
  columns->addWidget(fields_.extendGroup, 2, 0);
  columns->addWidget(fields_.mailGroup, 0, 1);
  columns->addWidget(fields_.pingGroup, 1, 1);
  columns->addWidget(fields_.notifyGroup, 2, 1);
  // Row 3 holds no widget. It takes the spare height, so the groups stay together at the top when
  // the dialog grows.
  columns->setRowStretch(3, 1);

  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  add_ = new QPushButton(QStringLiteral("Add"), this);
  // Enter presses Add. Cancel gives up autoDefault below, because an auto-default button becomes
  // the default one while it has the focus.
  add_->setDefault(true);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(add_, &QPushButton::clicked, this, &RangeDialog::Apply);
  auto* buttons = DialogButtons(this, add_, cancel_);

  auto* right = new QVBoxLayout;
  right->addLayout(columns, 1);
  right->addWidget(buttons);
  // The picture sits at the upper left here; below it the dialog's own background.
  auto* pictureColumn = new QVBoxLayout;
  // The picture scales with the user's font: a text height of 16 pixels gives 96 by 288.
  const int pictureWidth = fontMetrics().height() * 6;
  auto* picture = new DialogPicture(QStringLiteral(":/icons/host-dialog.svg"), QSize(pictureWidth, pictureWidth * 3),
                                    QColor(), this);
  picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pictureColumn->addWidget(picture);
  pictureColumn->addStretch(1);
  auto* all = new QHBoxLayout(this);
  all->addLayout(pictureColumn);
  all->addLayout(right, 1);

  fields_.SetDefaults();
  NameControlsByLabels(this);
  first_->setFocus(Qt::OtherFocusReason);
}

// Each early return skips accept(), so firstRow_ and created_ change only for a range that was
// made.
void RangeDialog::Apply() {
  if (!CheckNumberFields(this)) return;
  HostEntry entry = fields_.Read();
  entry.resolveToName = resolve_->isChecked() ? 1 : 0;
  // AddHost makes each host the next last row, so the new rows start at today's count.
  const uint32_t rowBefore = RowCount;
  int made = 0;
  int result;
  const std::string first6 = first6_->text().trimmed().toStdString();
  if (!first6.empty()) {
    // An address that does not read stays zero, which the range refuses.
    Ip6Address a, b;
    // The reset drops whatever a failed parse may have left in the address.
    if (!ParseIpv6Address(first6, a)) a = Ip6Address{};
    if (!ParseIpv6Address(end6_->text().trimmed().toStdString(), b)) b = Ip6Address{};
    result = AddHostRange6(0, a, b, entry, &made);
  } else {
    result = AddHostRange(0, first_->address(), end_->address(), entry, &made);
  }
  if (result != kEntryOk) {
    ShowHostEntryRefusal(this, result);
    return;
  }
  // With 10 rows before and 5 hosts made, firstRow_ is 10, created_ is 5 and the new rows are 10
  // to 14.
  firstRow_ = rowBefore;
  created_ = made;
  // A new host can only close a loop by being its own parent: a range that holds the
  // parent's own address. The range stays as made, then, with no limit or parent.
  std::vector<HostRecord*> hosts;
  // The loop relies on the new hosts being the last rows, and it runs before anything else can add
  // to or reorder the list.
  for (uint32_t row = rowBefore; row < RowCount; ++row) hosts.push_back(HostAtRow(row));
  fields_.ApplyAlerting(hosts, nullptr);
  accept();
}

}  // namespace hw
