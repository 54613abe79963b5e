#pragma once
// What every dialog of the program shares: a title bar with a close button only (no
// minimise or maximise), and its buttons in the order of the platform's style, through
// QDialogButtonBox, whatever order they were made in.
#include <QDialogButtonBox>

class QDialog;
class QPushButton;

namespace hw {

void SetDialogFrame(QDialog* dialog);
// A button box holding `accept` (the action of the dialog) and, when given, `reject`.
QDialogButtonBox* DialogButtons(QWidget* parent, QPushButton* accept, QPushButton* reject = nullptr);

}  // namespace hw
