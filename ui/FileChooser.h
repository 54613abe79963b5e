#pragma once
// How the Setup dialog asks for a file name. The dialog calls a chooser function, not
// QFileDialog itself, so that another chooser (a test's) can stand in for it.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace hw {

struct FileChoice {
  QString caption;
  QStringList nameFilters;  // Qt name filters, the first one selected
  QString defaultSuffix;    // added to a name typed without one; empty: none
  QString current;          // the name now in the field
  bool mustExist = false;   // a program must exist; a log file is created when missing
};

// The chosen file's full path, or an empty string when the user cancelled.
using FileChooser = std::function<QString(QWidget* parent, const FileChoice& choice)>;

// The desktop's file dialog.
QString ChooseFileWithDialog(QWidget* parent, const FileChoice& choice);

}  // namespace hw
