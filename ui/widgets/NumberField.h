#pragma once
// A number field takes only what its value can hold: digits, no more of them than its
// bound has, and the bound is named in its tooltip. A value typed past the bound is
// refused when the dialog applies, with a box that names the field and the bound, so
// that nothing is cut to fit (a group id of 70000 would become 4464). What the dialogs
// read stays as lenient as before (ReadDialogNumber): an empty field is 0.
#include <QLineEdit>
#include <QString>
#include <cstdint>

class QWidget;

namespace hw {

// The bound of a field kept in a signed 32-bit value.
inline constexpr int64_t kInt32Bound = 2147483647;

// Gives `edit` its digits-only rule and its bound; `label` names it in the refusal.
void LimitNumberField(QLineEdit* edit, int64_t bound, const QString& label);

// The refusal text for a field past its bound: "Port: can be at most 65535 !".
QString NumberBoundText(const QString& label, int64_t bound);

// The value of a field's leading digits, read without a limit (saturating far above
// every bound), so a value past the bound is seen as such.
int64_t NumberFieldValue(const QString& text);

// Checks every limited field below `dialog` in creation order. On the first one past
// its bound: the box over `dialog`, the focus to that field, and false.
bool CheckNumberFields(QWidget* dialog);

}  // namespace hw
