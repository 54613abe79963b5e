#pragma once
// The small controls the Setup dialog's pages make, named so that tests and the
// accessible names find them.
#include <QCheckBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace hw {

inline QCheckBox* NewCheck(const char* text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromLatin1(text), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// Buttons on a page never take Enter: it would press them as a default button does.
inline QPushButton* NewPageButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace hw
