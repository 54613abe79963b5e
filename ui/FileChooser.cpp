/*
 * Runs a modal open dialog prefilled from a FileChoice and hands back at most one path.
 */
#include "ui/FileChooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace hw {

QString ChooseFileWithDialog(QWidget* parent, const FileChoice& choice) {
  // On the heap: whoever owns parent may go away while the dialog runs its loop.
  QPointer<QFileDialog> dialog = new QFileDialog(parent, choice.caption);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(choice.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog->setNameFilters(choice.nameFilters);
  if (!choice.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(choice.defaultSuffix);
  if (!choice.current.isEmpty()) {
    // For "/var/log/a.log" the dialog starts in /var/log with a.log selected.
    QFileInfo current(choice.current);
    dialog->setDirectory(current.absolutePath());
    dialog->selectFile(current.fileName());
  }
  QString chosen;
  // The QPointer turns null if the dialog was destroyed during exec(), so it is tested before
  // selectedFiles() is called.
  if (dialog->exec() == QDialog::Accepted && dialog != nullptr && !dialog->selectedFiles().isEmpty()) {
    chosen = dialog->selectedFiles().constFirst();
  }
  delete dialog.data();
  return chosen;
}

}  // namespace hw
