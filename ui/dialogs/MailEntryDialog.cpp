/*
 * Runs a small form for one mail recipient and hands back an address and a group id once the user
 * confirms them. The constructor builds the widgets, then fills them for a new row or for a
 * change. ApplyEntry checks the typed text, copies it into the two edited values and closes the
 * dialog. Until that point the edited values still hold what the caller passed in, so the caller
 * has to look at the result of exec() before using them.
 */
#include "ui/dialogs/MailEntryDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/DialogFrame.h"
#include "ui/dialogs/DialogNumber.h"
#include "ui/widgets/AccessibleNames.h"
#include "ui/widgets/NumberField.h"

namespace hw {

MailEntryDialog::MailEntryDialog(const QString& address, int32_t groupId, QWidget* parent)
    : QDialog(parent), editedMailAddress_(address), editedMailGroupId_(groupId) {
  const bool adding = address.isEmpty();
  setWindowTitle(adding ? QStringLiteral("Add Mail") : QStringLiteral("Update Mail"));
  SetDialogFrame(this);

  auto* picture = new QLabel(this);
  // Two text lines high, so the picture grows with the user's font instead of keeping a fixed
  // pixel size.
  const int side = fontMetrics().height() * 2;
  picture->setPixmap(QIcon(QStringLiteral(":/icons/hostwarden.svg")).pixmap(side, side));
  picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("mailAddress"));
  group_ = new QLineEdit(this);
  group_->setObjectName(QStringLiteral("mailGroupId"));
  // A host's group id has 16 bits: a recipient in a larger group would get no mail.
  LimitNumberField(group_, 65535, QStringLiteral("Mail Group ID"));
  address_->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
  auto* addressLabel = new QLabel(QStringLiteral("Mail Address"), this);
  auto* groupLabel = new QLabel(QStringLiteral("Mail Group ID"), this);
  addressLabel->setBuddy(address_);
  groupLabel->setBuddy(group_);

  auto* fields = new QGridLayout;
  fields->addWidget(addressLabel, 0, 0);
  fields->addWidget(address_, 0, 1);
  fields->addWidget(groupLabel, 1, 0);
  fields->addWidget(group_, 1, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addLayout(fields, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  apply_ = new QPushButton(QStringLiteral("&Apply"), this);
  apply_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  auto* buttons = DialogButtons(this, apply_, cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(line);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  if (!adding) address_->setText(address);
  // A new row starts at group 0, whatever groupId the caller passed along with the empty address.
  group_->setText(QString::number(adding ? 0 : groupId));

  connect(apply_, &QPushButton::clicked, this, &MailEntryDialog::ApplyEntry);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  NameControlsByLabels(this);
}

void MailEntryDialog::ApplyEntry() {
  // Comes before the read, so a group past the limit set in the constructor, such as 70000, stops
  // here and is never read.
  if (!CheckNumberFields(this)) return;
  const int32_t group = ReadDialogNumber(group_->text(), 255);
  if (group < 0) return;
  const QString address = address_->text();
  if (address.isEmpty()) return;
  // Both values are set together and only after the last check, so a refused entry can't leave a
  // new address beside an old group. accept() ends exec(), so it has to come after them.
  editedMailAddress_ = address;
  editedMailGroupId_ = group;
  accept();
}

}  // namespace hw
