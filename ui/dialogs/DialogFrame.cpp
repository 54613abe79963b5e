/*
 * Sets the title bar and builds the button box that the dialogs share.
 */
#include "ui/dialogs/DialogFrame.h"

#include <QDialog>
#include <QPushButton>

namespace hw {

void SetDialogFrame(QDialog* dialog) {
  // CustomizeWindowHint turns off the default title bar hints, leaving those named here.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

QDialogButtonBox* DialogButtons(QWidget* parent, QPushButton* accept, QPushButton* reject) {
  auto* box = new QDialogButtonBox(parent);
  box->addButton(accept, QDialogButtonBox::AcceptRole);
  if (reject != nullptr) box->addButton(reject, QDialogButtonBox::RejectRole);
  return box;
}

}  // namespace hw
