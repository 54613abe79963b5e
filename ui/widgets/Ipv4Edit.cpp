#include "ui/widgets/Ipv4Edit.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace hw {

namespace {

// Four numbers 0..255 separated by dots, blanks around the whole allowed (as pasted).
bool SplitDotted(const QString& dotted, std::array<int, 4>& out) {
  const QStringList parts = dotted.trimmed().split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const QString& p = parts[i];
    if (p.isEmpty() || p.size() > 3) return false;
    for (QChar c : p)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    int v = p.toInt();
    if (v > 255) return false;
    out[static_cast<size_t>(i)] = v;
  }
  return true;
}

// What a field may hold: at most three digits, at most 255.
QString FieldText(const QString& typed) {
  QString digits;
  for (QChar c : typed)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  digits.truncate(3);
  if (digits.toInt() > 255) digits = QStringLiteral("255");
  return digits;
}

}  // namespace

Ipv4Edit::Ipv4Edit(QWidget* parent) : QFrame(parent) {
  // One framed box like a line edit, the four borderless fields and the dots inside.
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 1, 3, 1);
  row->setSpacing(0);
  for (int i = 0; i < 4; ++i) {
    auto* f = new QLineEdit(this);
    f->setFrame(false);
    f->setAlignment(Qt::AlignCenter);
    f->setAccessibleName(tr("IP Address number %1 of 4").arg(i + 1));
    f->setMinimumWidth(f->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 4);
    f->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    f->installEventFilter(this);
    // Tab enters and leaves the address as one field; inside it the dot, a full part
    // and the arrow keys move between the parts.
    if (i > 0) f->setFocusPolicy(Qt::ClickFocus);
    connect(f, &QLineEdit::textEdited, this, [this, i](const QString& t) { FieldEdited(i, t); });
    fields_[static_cast<size_t>(i)] = f;
    row->addWidget(f);
    if (i < 3) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setForegroundRole(QPalette::Text);
      row->addWidget(dot);
    }
  }
  setFocusProxy(fields_[0]);
}

uint32_t Ipv4Edit::address() const {
  std::array<int, 4> f = fields();
  const uint8_t bytes[4] = {static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), static_cast<uint8_t>(f[2]),
                            static_cast<uint8_t>(f[3])};
  uint32_t networkOrder;
  static_assert(sizeof networkOrder == sizeof bytes);
  std::memcpy(&networkOrder, bytes, sizeof bytes);
  return networkOrder;
}

void Ipv4Edit::setAddress(uint32_t networkOrder) {
  uint8_t bytes[4];
  std::memcpy(bytes, &networkOrder, sizeof bytes);
  for (size_t i = 0; i < 4; ++i) fields_[i]->setText(QString::number(bytes[i]));
}

std::array<int, 4> Ipv4Edit::fields() const {
  std::array<int, 4> out{};
  for (size_t i = 0; i < 4; ++i) out[i] = fields_[i]->text().toInt();  // "" is 0
  return out;
}

bool Ipv4Edit::isBlank() const {
  for (QLineEdit* f : fields_)
    if (!f->text().isEmpty()) return false;
  return true;
}

void Ipv4Edit::clear() {
  for (QLineEdit* f : fields_) f->clear();
}

bool Ipv4Edit::setText(const QString& dotted) {
  std::array<int, 4> v{};
  if (!SplitDotted(dotted, v)) return false;
  for (size_t i = 0; i < 4; ++i) fields_[i]->setText(QString::number(v[i]));
  return true;
}

QString Ipv4Edit::text() const {
  std::array<int, 4> f = fields();
  return QStringLiteral("%1.%2.%3.%4").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]);
}

void Ipv4Edit::FieldEdited(int index, const QString& typed) {
  // A dot typed or pasted ends this field; what follows a dot goes on into the next
  // fields, so a pasted address spreads over all four.
  const QStringList parts = typed.split(QLatin1Char('.'));
  QLineEdit* f = fields_[static_cast<size_t>(index)];
  const QString kept = FieldText(parts[0]);
  if (kept != typed) {
    const int cursor = f->cursorPosition();
    f->setText(kept);
    f->setCursorPosition(std::min(cursor, static_cast<int>(kept.size())));
  }
  int last = index;
  for (int k = 1; k < parts.size() && index + k < 4; ++k) {
    last = index + k;
    if (!parts[k].isEmpty() || k + 1 < parts.size()) fields_[static_cast<size_t>(last)]->setText(FieldText(parts[k]));
  }
  if (parts.size() > 1) {
    // After a typed dot the next field is entered with its content selected, so that
    // typing replaces it; after a paste the cursor stays where the pasted text ended.
    if (parts.size() == 2 && parts[1].isEmpty()) {
      // A dot in a field still empty is dropped: after a full field has moved on by
      // itself, the dot the user types next must not skip a field.
      if (index < 3 && !kept.isEmpty()) {
        QLineEdit* next = fields_[static_cast<size_t>(index + 1)];
        next->setFocus(Qt::OtherFocusReason);
        next->selectAll();
      }
    } else {
      FocusField(last, true);
    }
    return;
  }
  if (f->text().size() == 3 && f->cursorPosition() == 3 && index < 3) {
    QLineEdit* next = fields_[static_cast<size_t>(index + 1)];
    next->setFocus(Qt::OtherFocusReason);
    next->selectAll();
  }
}

void Ipv4Edit::FocusField(int index, bool atEnd) {
  QLineEdit* f = fields_[static_cast<size_t>(index)];
  f->setFocus(Qt::OtherFocusReason);
  f->deselect();
  f->setCursorPosition(atEnd ? static_cast<int>(f->text().size()) : 0);
}

int Ipv4Edit::IndexOf(QObject* o) const {
  for (int i = 0; i < 4; ++i)
    if (fields_[static_cast<size_t>(i)] == o) return i;
  return -1;
}

bool Ipv4Edit::eventFilter(QObject* watched, QEvent* e) {
  const int i = IndexOf(watched);
  if (i < 0 || e->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, e);
  auto* key = static_cast<QKeyEvent*>(e);
  QLineEdit* f = fields_[static_cast<size_t>(i)];
  if (key->matches(QKeySequence::Paste)) {
    // A whole address replaces all four fields, wherever the cursor is.
    const QString clip = QApplication::clipboard()->text();
    if (setText(clip)) {
      FocusField(3, true);
      return true;
    }
    return false;
  }
  const bool atStart = f->cursorPosition() == 0 && !f->hasSelectedText();
  const bool atEnd = f->cursorPosition() == f->text().size() && !f->hasSelectedText();
  switch (key->key()) {
    case Qt::Key_Backspace:
      if (atStart && i > 0) {
        FocusField(i - 1, true);
        return true;
      }
      break;
    case Qt::Key_Left:
      if (atStart && i > 0 && key->modifiers() == Qt::NoModifier) {
        FocusField(i - 1, true);
        return true;
      }
      break;
    case Qt::Key_Right:
      if (atEnd && i < 3 && key->modifiers() == Qt::NoModifier) {
        FocusField(i + 1, false);
        return true;
      }
      break;
    case Qt::Key_Space:
      // The blank moves on like the dot; it would be dropped anyway.
      if (i < 3 && !f->text().isEmpty()) {
        fields_[static_cast<size_t>(i + 1)]->setFocus(Qt::OtherFocusReason);
        fields_[static_cast<size_t>(i + 1)]->selectAll();
      }
      return true;
    default:
      break;
  }
  return false;
}

void Ipv4Edit::changeEvent(QEvent* e) {
  // A disabled address field greys its whole box, as a disabled line edit does.
  if (e->type() == QEvent::EnabledChange) setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
  QFrame::changeEvent(e);
}

}  // namespace hw
