#pragma once
// The pages of the Setup dialog. Each fills its controls from currentSettings when it
// is made and writes them back only in Apply, which the dialog calls for every page, in
// tab order, when the user presses OK. Nothing is checked: what is typed is stored.
//
// A page keeps Enter and Escape to itself: Enter inside a page never presses the
// dialog's OK (a multi-line field takes it as a new line first) and Escape never
// cancels it, so that a user typing into a field cannot end the dialog by accident.
#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "ui/FileChooser.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace hw {

class ArrowNumberEdit;

class SetupPage : public QWidget {
  Q_OBJECT
 public:
  explicit SetupPage(QWidget* parent = nullptr);

  // Writes the controls into currentSettings; nothing when there is no record.
  virtual void Apply() = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// The macros the texts of the "Exec", "Mail Down" and "Mail Up" pages may hold, one
// line each: the macro, a tab, what it stands for.
extern const char* const kMacroLegend[5];

// A multi-line field of a page: Enter is a new line, Tab moves on to the next control,
// and the text is stored with CR LF line breaks.
class PageTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit PageTextEdit(QWidget* parent = nullptr);
  void SetStoredText(const std::string& text);
  std::string StoredText() const;
};

class GeneralPage : public SetupPage {
  Q_OBJECT
 public:
  explicit GeneralPage(QWidget* parent = nullptr);

  void Apply() override;
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

 private:
  void BrowseProgram();
  void BrowseLog();

  FileChooser chooser_ = ChooseFileWithDialog;
  QCheckBox* runAtLogon_;
  QCheckBox* autoService_;
  QCheckBox* sendMail_;
  QCheckBox* runProgram_;
  QLineEdit* programPath_;
  QPushButton* browseProgram_;
  QCheckBox* popupMessageBox_;
  QCheckBox* playSound_;
  QCheckBox* desktopNotifications_;
  QRadioButton* untilStopped_;
  QRadioButton* forDuration_;
  ArrowNumberEdit* soundDuration_;
  QCheckBox* continuousLostOn_;
  ArrowNumberEdit* continuousLostCount_;
  QCheckBox* lostRateOn_;
  ArrowNumberEdit* lostRatePercent_;
  QLineEdit* logFileName_;
  QPushButton* browseLog_;
  QCheckBox* csvLog_;
  QCheckBox* logSummary_;
  QCheckBox* logStateChanged_;
  QCheckBox* logNotify_;
};

class ExecPage : public SetupPage {
  Q_OBJECT
 public:
  explicit ExecPage(QWidget* parent = nullptr);
  void Apply() override;

 private:
  PageTextEdit* parameters_;
};

// "Mail Down" and "Mail Up": the subject and body of one kind of alert mail.
class MailTextPage : public SetupPage {
  Q_OBJECT
 public:
  enum Kind { kDown, kUp };
  MailTextPage(Kind kind, QWidget* parent = nullptr);
  void Apply() override;

 private:
  std::string& Subject() const;
  std::string& Body() const;

  Kind kind_;
  QLineEdit* subject_;
  PageTextEdit* body_;
};

// "Alerting": the default round-trip limit and flap damping with its two marks. The
// numbers are kept within their rules (core/SettingRules.h) when the page applies.
class AlertingPage : public SetupPage {
  Q_OBJECT
 public:
  explicit AlertingPage(QWidget* parent = nullptr);
  void Apply() override;

  ArrowNumberEdit* rttLimit() const { return rttLimit_; }
  QCheckBox* flapDetection() const { return flapDetection_; }
  ArrowNumberEdit* flapHigh() const { return flapHigh_; }
  ArrowNumberEdit* flapLow() const { return flapLow_; }

 private:
  ArrowNumberEdit* rttLimit_;
  QCheckBox* flapDetection_;
  ArrowNumberEdit* flapHigh_;
  ArrowNumberEdit* flapLow_;
};

}  // namespace hw
