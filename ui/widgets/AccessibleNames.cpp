/*
 * Gives input widgets names a screen reader can speak, taken mainly from their labels. One pass
 * gathers label texts by buddy, and a second names the unnamed line edits and labelled widgets.
 * The last two passes build on those names for the parts of an address and for arrow buttons, so
 * they have to run after it.
 */
#include "ui/widgets/AccessibleNames.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "ui/widgets/ArrowNumberEdit.h"
#include "ui/widgets/Ipv4Edit.h"

namespace hw {

QString NameFromText(const QString& text) {
  QString name = text.section(QLatin1Char('\t'), 0, 0);
  QString out;
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (name[i] == u'&') {
      // A doubled mark stands for one real ampersand: "R&&D" becomes "R&D", while "&Port" becomes
      // "Port".
      if (i + 1 < name.size() && name[i + 1] == u'&') out += u'&', ++i;
      continue;
    }
    out += name[i];
  }
  if (out.endsWith(QStringLiteral("..."))) out.chop(3);
  out = out.trimmed();
  // A label's colon stays on the screen; the name is the words.
  while (out.endsWith(u':')) out = out.chopped(1).trimmed();
  return out;
}

void NameControlsByLabels(QWidget* root) {
  QHash<const QWidget*, QString> labels;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->buddy() != nullptr && !l->text().isEmpty()) labels.insert(l->buddy(), NameFromText(l->text()));
  }
  auto nameOf = [&labels](QWidget* w) {
    // A name already set wins over the buddy label, and that over the property, whose key must
    // match kLabelProperty in NumberField.cpp.
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (labels.contains(w)) return labels.value(w);
    const QVariant numberLabel = w->property("hwNumberLabel");
    return numberLabel.isValid() ? numberLabel.toString() : QString();
  };
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->accessibleName().isEmpty() && (qobject_cast<QLineEdit*>(w) != nullptr || labels.contains(w))) {
      const QString name = nameOf(w);
      if (!name.isEmpty()) w->setAccessibleName(name);
    }
  }
  // The Ipv4Edit constructor has already named its parts, so the pass above skips them and this
  // one overwrites those names.
  for (Ipv4Edit* address : root->findChildren<Ipv4Edit*>()) {
    QString label = nameOf(address);
    if (label.isEmpty()) label = QObject::tr("IP Address");
    for (int i = 0; i < 4; ++i)
      address->field(i)->setAccessibleName(QObject::tr("%1 number %2 of 4").arg(label).arg(i + 1));
  }
  for (ArrowButtons* arrows : root->findChildren<ArrowButtons*>()) {
    const QString field = nameOf(arrows->edit());
    arrows->upButton()->setAccessibleName(QObject::tr("%1 up by %2").arg(field).arg(arrows->step()));
    arrows->downButton()->setAccessibleName(QObject::tr("%1 down by %2").arg(field).arg(arrows->step()));
  }
}

}  // namespace hw
