/*
 * Puts a digits-only rule and an upper bound on line edits and checks the bounds on request.
 * LimitNumberField stores bound and label as properties of the edit itself, and CheckNumberFields
 * finds the edits again by them, so no separate list of fields is kept.
 */
#include "ui/widgets/NumberField.h"

#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "engine/Version.h"

namespace hw {

namespace {

constexpr const char* kBoundProperty = "hwNumberBound";
constexpr const char* kLabelProperty = "hwNumberLabel";

}  // namespace

void LimitNumberField(QLineEdit* edit, int64_t bound, const QString& label) {
  const QString widest = QString::number(bound);
  // A validator refuses a whole paste that holds anything but digits, so "2000" with
  // "127.0.0.8" pasted behind it stays "2000".
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  // Length alone does not enforce the bound: with 65535, the five digits of 70000 still fit and
  // are left to CheckNumberFields.
  edit->setMaxLength(static_cast<int>(widest.size()));
  edit->setToolTip(QObject::tr("Digits only, from 0 to %1").arg(widest));
  edit->setProperty(kBoundProperty, QVariant::fromValue<qlonglong>(bound));
  edit->setProperty(kLabelProperty, label);
}

QString NumberBoundText(const QString& label, int64_t bound) {
  return QObject::tr("%1 can be at most %2 !").arg(label, QString::number(bound));
}

int64_t NumberFieldValue(const QString& text) {
  int64_t v = 0;
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i].unicode() - u'0');
    // Stopping here keeps the next multiplication by ten from ever overflowing, however long the
    // text is.
    if (v > (int64_t{1} << 40)) break;  // far past every bound
  }
  return negative ? -v : v;
}

bool CheckNumberFields(QWidget* dialog) {
  for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
    const QVariant bound = edit->property(kBoundProperty);
    // Edits that never went through LimitNumberField have no bound and are passed over.
    if (!bound.isValid()) continue;
    if (NumberFieldValue(edit->text()) <= bound.toLongLong()) continue;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kProgramTitle),
                    NumberBoundText(edit->property(kLabelProperty).toString(), bound.toLongLong()), QMessageBox::Ok,
                    dialog);
    box.exec();
    edit->setFocus(Qt::OtherFocusReason);
    // Selected, so that typing replaces the refused number.
    edit->selectAll();
    return false;
  }
  return true;
}

}  // namespace hw
