/*
 * Builds the whole box in the constructor: the picture at the left, the links beside it and OK
 * below, which closes the box through accept(). The widgets are children of the dialog and are
 * deleted with it.
 */
#include "ui/dialogs/AboutDialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "engine/Version.h"
#include "ui/dialogs/DialogFrame.h"
#include "ui/dialogs/DialogPicture.h"

namespace hw {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About  Hostwarden"));
  SetDialogFrame(this);
  setModal(true);

  // The invalid colour makes the picture skip its background fill.
  auto* picture = new DialogPicture(QStringLiteral(":/icons/about.svg"), QSize(128, 108), QColor(), this);
  // DialogPicture lets its height grow by default; here it has to stay 128 by 108.
  picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  const QString support = QString::fromLatin1(kSupportAddress);
  links_[0] = new LinkLabel(QStringLiteral("The Hostwarden project"), QString::fromLatin1(kMakerSite), this);
  links_[1] = new LinkLabel(QString::fromUtf8(kProgramTitle), kProgramPage, this);
  links_[2] = new LinkLabel(support, QStringLiteral("mailto:") + support, this);
  auto* text = new QVBoxLayout;
  // With the equal stretch after the links, this centres them vertically.
  text->addStretch(1);
  for (LinkLabel* link : links_) {
    link->SetUnderlineMode(1);
    text->addWidget(link);
  }
  text->addStretch(1);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(fontMetrics().averageCharWidth() * 2);
  top->addLayout(text, 1);
  auto* buttons = DialogButtons(this, ok_);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(buttons);
  // Ties the dialog to its size hint, so the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  ok_->setFocus(Qt::OtherFocusReason);
}

}  // namespace hw
