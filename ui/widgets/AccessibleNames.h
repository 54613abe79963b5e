#pragma once
// Names for a screen reader. Qt reads a field with its label only when the label is
// the field's sibling; in the dialogs many fields sit inside a widget of their own
// (an arrow field, a row with a Browse button), so their names are set here: from the
// label whose buddy the field is, else from the number field's own label; the arrows
// of a field are named after it ("Interval up by 1"); an address field's four numbers
// after the address ("IP Address: number 1 of 4").
#include <QString>

class QWidget;

namespace hw {

// A label's text as a name: without its "&" marks, the text after a tab, a closing
// "..." and a closing colon.
QString NameFromText(const QString& text);

// Names every unnamed field, arrow and address number below root.
void NameControlsByLabels(QWidget* root);

}  // namespace hw
