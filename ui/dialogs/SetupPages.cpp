/*
 * Builds the settings pages other than the mail recipients' page and moves values between their
 * controls and currentSettings. Each constructor lays out its controls and then fills them from
 * the record; each Apply writes them back, and until then the record is untouched. Without a
 * record the pages are still built, but they stay unfilled and Apply does nothing. Texts pass
 * through the stored-text conversions, and numbers are read from the field text by
 * ReadDialogNumber, which the alerting page follows with a clamp to the setting's range.
 */
#include "ui/dialogs/SetupPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/SettingRules.h"
#include "core/Settings.h"
#include "ui/TextConvert.h"
#include "ui/dialogs/DialogNumber.h"
#include "ui/dialogs/PageControls.h"
#include "ui/widgets/ArrowNumberEdit.h"
#include "ui/widgets/NumberField.h"

namespace hw {

// The tab in each line parts the macro from its meaning; NewMacroLegend splits there to fill its
// two columns.
const char* const kMacroLegend[5] = {
    "<NAME> : \tthe NAME of the point that is down",
    "<HOST> : \tthe IP address of the point that is down",
    "<DATE TIME> : \tthe date and time when the point is down",
    "<EVENT> :\tthe matter that the point is down",
    "<LOST RATE> :\tthe lost rate that the point is down",
};

namespace {

// The General page's numbers come from fields of 63 characters.
constexpr size_t kGeneralNumberChars = 63;

// Texts with macros in angle brackets must never be read as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
  // With a label's default format Qt guesses whether the text is markup, and something like <NAME>
  // could then vanish as an unknown tag.
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The arrows stop at 1 at the low end and have no upper stop. The upper bound for a typed number
// is set separately by LimitNumberField.
ArrowNumberEdit* NewNumber(const char* name, const char* label, QWidget* parent) {
  auto* number = new ArrowNumberEdit(1, 1, ArrowButtons::kNoMax, parent);
  number->lineEdit()->setObjectName(QString::fromLatin1(name));
  // Room for ten digits in the user's font, as many as the value holds.
  number->lineEdit()->setMaximumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
  // A number past this bound is refused by the dialog's CheckNumberFields before any page's Apply
  // runs.
  LimitNumberField(number->lineEdit(), kInt32Bound, QString::fromLatin1(label));
  return number;
}

// Any nonzero value checks the box, so a masked option bit can be passed as it is, without
// shifting it down to 1. Checked gives back only 1 or 0, so a stored 5 becomes 1 after OK.
void SetCheck(QCheckBox* box, uint32_t value) { box->setChecked(value != 0); }
uint8_t Checked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// The macro legend: "MACRO:", then each macro beside its meaning.
QWidget* NewMacroLegend(QWidget* parent) {
  // Each page that shows the legend makes its own, since a widget can have only one parent.
  auto* legend = new QWidget(parent);
  auto* grid = new QGridLayout(legend);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(PlainLabel(QStringLiteral("MACRO:"), legend), 0, 0, 1, 2);
  int row = 1;
  for (const char* line : kMacroLegend) {
    const QString text = QString::fromLatin1(line);
    // "<HOST> : \tthe IP address ..." gives "<HOST> : " on the left and the rest on the right. A
    // line without a tab would show whole in both columns: tab is then -1, and both left(-1) and
    // mid(0) return the full text.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    grid->addWidget(PlainLabel(text.left(tab), legend), row, 0);
    grid->addWidget(PlainLabel(text.mid(tab + 1), legend), row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  return legend;
}

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QWidget(parent) {}

// Qt passes a key that a widget ignores on to its parent. Accepting Enter and Escape here keeps
// them from the dialog, where Enter would press OK and Escape would close it and drop what was
// typed. Other keys take the base class's usual way.
void SetupPage::keyPressEvent(QKeyEvent* e) {
  // Only keys that no control of the page took arrive here.
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

PageTextEdit::PageTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  // Tab moves on to the next control instead of entering a tab character, so the keyboard can
  // leave the text field.
  setTabChangesFocus(true);
  // Wrapping is for display only. toPlainText returns just the line breaks that belong to the
  // text, so the page's width never alters what is stored.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void PageTextEdit::SetStoredText(const std::string& text) { setPlainText(FromStoredLines(text)); }

std::string PageTextEdit::StoredText() const {
  // Shift+Enter makes a line separator of its own; it is a line break like any other.
  QString text = toPlainText();
  // This must come before ToStoredLines, so that the conversion meets one kind of line break only.
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return ToStoredLines(text);
}

// ---- General ----

GeneralPage::GeneralPage(QWidget* parent) : SetupPage(parent) {
  auto* page = new QVBoxLayout(this);

  auto* startup = new QGroupBox(QStringLiteral("STARTUP"), this);
  auto* startupRows = new QVBoxLayout(startup);
  runAtLogon_ = NewCheck("Run Hostwarden at start up", "runAtLogon", startup);
  autoService_ = NewCheck("Start service automatically", "autoService", startup);
  startupRows->addWidget(runAtLogon_);
  startupRows->addWidget(autoService_);
  startupRows->addStretch(1);

  auto* trigger = new QGroupBox(QStringLiteral("NOTIFY TRIGGER"), this);
  auto* triggerGrid = new QGridLayout(trigger);
  continuousLostOn_ = NewCheck("Continuous Lost", "continuousLostOn", trigger);
  continuousLostCount_ = NewNumber("continuousLostCount", "Continuous Lost", trigger);
  lostRateOn_ = NewCheck("Lost rate", "lostRateOn", trigger);
  lostRatePercent_ = NewNumber("lostRatePercent", "Lost rate", trigger);
  triggerGrid->addWidget(continuousLostOn_, 0, 0);
  triggerGrid->addWidget(continuousLostCount_, 0, 1);
  triggerGrid->addWidget(lostRateOn_, 1, 0);
  triggerGrid->addWidget(lostRatePercent_, 1, 1);
  triggerGrid->addWidget(PlainLabel(QStringLiteral("%"), trigger), 1, 2);
  // Column 3 is empty and takes the spare width, which keeps the number fields next to their check
  // boxes.
  triggerGrid->setColumnStretch(3, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(startup, 1);
  top->addWidget(trigger, 1);
  page->addLayout(top);

  auto* notify = new QGroupBox(QStringLiteral("NOTIFY"), this);
  auto* notifyGrid = new QGridLayout(notify);
  sendMail_ = NewCheck("Send Email", "sendMail", notify);
  popupMessageBox_ = NewCheck("Popup a Message Box ", "popupMessageBox", notify);
  runProgram_ = NewCheck("Run the Exe:", "runProgram", notify);
  programPath_ = new QLineEdit(notify);
  programPath_->setObjectName(QStringLiteral("programPath"));
  browseProgram_ = NewPageButton("Browse", "browseProgram", notify);
  playSound_ = NewCheck("Sound", "playSound", notify);
  untilStopped_ = new QRadioButton(QStringLiteral("Until By Breaking"), notify);
  untilStopped_->setObjectName(QStringLiteral("soundUntilStopped"));
  forDuration_ = new QRadioButton(QStringLiteral("Duration:"), notify);
  forDuration_->setObjectName(QStringLiteral("soundForDuration"));
  // The group makes the two choices exclude each other, so Apply needs to read only untilStopped_.
  // It is not a widget and has no place in the layout.
  auto* soundMode = new QButtonGroup(this);
  soundMode->addButton(untilStopped_);
  soundMode->addButton(forDuration_);
  soundDuration_ = NewNumber("soundDuration", "Duration", notify);

  notifyGrid->addWidget(sendMail_, 0, 0);
  notifyGrid->addWidget(popupMessageBox_, 0, 1, 1, 2);
  notifyGrid->addWidget(runProgram_, 1, 0);
  auto* programRow = new QHBoxLayout;
  programRow->addWidget(programPath_, 1);
  programRow->addWidget(browseProgram_);
  notifyGrid->addLayout(programRow, 1, 1, 1, 2);
  notifyGrid->addWidget(playSound_, 2, 0);
  auto* soundRow = new QHBoxLayout;
  soundRow->addWidget(untilStopped_);
  soundRow->addSpacing(fontMetrics().averageCharWidth() * 2);
  soundRow->addWidget(forDuration_);
  soundRow->addWidget(soundDuration_);
  soundRow->addWidget(PlainLabel(QStringLiteral("S"), notify));
  soundRow->addStretch(1);
  notifyGrid->addLayout(soundRow, 2, 1, 1, 2);
  desktopNotifications_ = NewCheck("Desktop notifications", "desktopNotifications", notify);
  notifyGrid->addWidget(desktopNotifications_, 3, 0, 1, 3);
  notifyGrid->setColumnStretch(2, 1);
  page->addWidget(notify);

  auto* log = new QGroupBox(QStringLiteral("LOG"), this);
  auto* logGrid = new QGridLayout(log);
  logFileName_ = new QLineEdit(log);
  logFileName_->setObjectName(QStringLiteral("logFileName"));
  browseLog_ = NewPageButton("Browse", "browseLog", log);
  csvLog_ = NewCheck("Save as CSV file", "csvLog", log);
  logSummary_ = NewCheck("Log Event Summary every 60 seconds", "logSummary", log);
  logStateChanged_ = NewCheck("Log state changed Event", "logStateChanged", log);
  logNotify_ = NewCheck("Log notify Event", "logNotify", log);
  auto* logName = PlainLabel(QStringLiteral("Log Filename: "), log);
  logName->setBuddy(logFileName_);
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(logName);
  logRow->addWidget(logFileName_, 1);
  logRow->addWidget(browseLog_);
  logGrid->addLayout(logRow, 0, 0, 1, 2);
  logGrid->addWidget(csvLog_, 1, 0);
  logGrid->addWidget(logSummary_, 1, 1);
  logGrid->addWidget(logStateChanged_, 2, 0);
  logGrid->addWidget(logNotify_, 2, 1);
  page->addWidget(log);
  page->addStretch(1);

  // The slots use chooser_ when a button is clicked, so a chooser set after the page was built is
  // the one that is asked.
  connect(browseProgram_, &QPushButton::clicked, this, &GeneralPage::BrowseProgram);
  connect(browseLog_, &QPushButton::clicked, this, &GeneralPage::BrowseLog);

  const Settings* s = currentSettings.get();
  // The return comes after all layout and connections, so a page without a record still has every
  // control in place.
  if (s == nullptr) return;
  SetCheck(runAtLogon_, s->startupOptions & kStartupRunAtLogon);
  SetCheck(autoService_, s->startupOptions & kStartupAutoService);
  SetCheck(sendMail_, s->sendMail);
  SetCheck(runProgram_, s->runProgram);
  programPath_->setText(FromStored(s->programPath));
  SetCheck(popupMessageBox_, s->popupMessageBox);
  SetCheck(playSound_, s->playSound);
  SetCheck(desktopNotifications_, s->desktopNotifications);
  (s->soundUntilStopped != 0 ? untilStopped_ : forDuration_)->setChecked(true);
  soundDuration_->setText(QString::number(s->soundDuration));
  SetCheck(continuousLostOn_, s->continuousLostOn);
  continuousLostCount_->setText(QString::number(s->continuousLostCount));
  SetCheck(lostRateOn_, s->lostRateOn);
  lostRatePercent_->setText(QString::number(s->lostRatePercent));
  logFileName_->setText(FromStored(s->logFileName));
  SetCheck(csvLog_, s->logOptions & kLogOptionCsv);
  SetCheck(logSummary_, s->logSummary);
  SetCheck(logStateChanged_, s->logStateChanged);
  SetCheck(logNotify_, s->logNotify);
}

void GeneralPage::BrowseProgram() {
  // A Linux program has no ".exe"; any file may be one.
  FileChoice choice{
      QStringLiteral("Run the Exe"), {QStringLiteral("All files (*)")}, QString(), programPath_->text(), true};
  const QString chosen = chooser_(this, choice);
  // An empty answer leaves the path already in the field alone.
  if (!chosen.isEmpty()) programPath_->setText(chosen);
}

void GeneralPage::BrowseLog() {
  // Only the name changes here: the log is opened when OK is pressed.
  FileChoice choice{QStringLiteral("Log Filename"),
                    {QStringLiteral("log file (*.log)"), QStringLiteral("Text file (*.txt)"),
                     QStringLiteral("CSV file (*.csv)"), QStringLiteral("All files (*)")},
                    QStringLiteral("log"),
                    logFileName_->text(),
                    false};
  const QString chosen = chooser_(this, choice);
  if (!chosen.isEmpty()) logFileName_->setText(chosen);
}

// Expects the dialog to have passed CheckNumberFields already; nothing here can refuse a value or
// stop the pages that follow.
void GeneralPage::Apply() {
  Settings* s = currentSettings.get();
  if (s == nullptr) return;
  // Only the two known bits survive; anything else a configuration carried is cleared.
  s->startupOptions = 0;
  if (runAtLogon_->isChecked()) s->startupOptions |= kStartupRunAtLogon;
  if (autoService_->isChecked()) s->startupOptions |= kStartupAutoService;
  s->sendMail = Checked(sendMail_);
  // Paths and numbers are stored whether or not their check boxes are on. Switching an option off
  // and pressing OK therefore keeps its value for when it is switched on again.
  s->programPath = ToStored(programPath_->text());
  s->runProgram = Checked(runProgram_);
  s->popupMessageBox = Checked(popupMessageBox_);
  s->playSound = Checked(playSound_);
  s->desktopNotifications = Checked(desktopNotifications_);
  s->soundUntilStopped = untilStopped_->isChecked() ? 1 : 0;
  // Stored in both sound modes, so the seconds survive a spell of "Until By Breaking".
  s->soundDuration = ReadDialogNumber(soundDuration_->text(), kGeneralNumberChars);
  s->continuousLostOn = Checked(continuousLostOn_);
  s->continuousLostCount = ReadDialogNumber(continuousLostCount_->text(), kGeneralNumberChars);
  s->lostRateOn = Checked(lostRateOn_);
  s->lostRatePercent = ReadDialogNumber(lostRatePercent_->text(), kGeneralNumberChars);
  // The log is opened by the dialog once every page has been applied.
  s->logFileName = ToStored(logFileName_->text());
  s->logSummary = Checked(logSummary_);
  s->logStateChanged = Checked(logStateChanged_);
  s->logNotify = Checked(logNotify_);
  // Here only the CSV bit is replaced and the other bits stay, unlike startupOptions, which is
  // rebuilt from zero. The operators work on int, hence the cast back to 16 bits.
  s->logOptions = static_cast<uint16_t>((s->logOptions & ~kLogOptionCsv) | (csvLog_->isChecked() ? kLogOptionCsv : 0));
}

// ---- Exec ----

ExecPage::ExecPage(QWidget* parent) : SetupPage(parent) {
  auto* page = new QVBoxLayout(this);
  page->addWidget(PlainLabel(QStringLiteral("The Execute file  will be executed with parameter which MACRO \n"
                                            "will be replaced"),
                             this));
  auto* label = PlainLabel(QStringLiteral("Parameter:"), this);
  parameters_ = new PageTextEdit(this);
  parameters_->setObjectName(QStringLiteral("programParameters"));
  label->setBuddy(parameters_);
  page->addWidget(label);
  // The editor has the only stretch on the page, so it takes all the spare height while the labels
  // and the legend keep theirs.
  page->addWidget(parameters_, 1);
  page->addWidget(NewMacroLegend(this));
  if (currentSettings) parameters_->SetStoredText(currentSettings->programParameters);
}

void ExecPage::Apply() {
  if (currentSettings) currentSettings->programParameters = parameters_->StoredText();
}

// ---- Mail Down, Mail Up ----

MailTextPage::MailTextPage(Kind kind, QWidget* parent) : SetupPage(parent), kind_(kind) {
  // Both mail pages are made from this class, so the prefix keeps their object names apart:
  // downMailSubject and downMailBody against upMailSubject and upMailBody.
  const QString prefix = kind == kDown ? QStringLiteral("downMail") : QStringLiteral("upMail");
  auto* page = new QVBoxLayout(this);
  auto* subjectRow = new QHBoxLayout;
  auto* subjectLabel = PlainLabel(QStringLiteral("Subject:"), this);
  subject_ = new QLineEdit(this);
  subject_->setObjectName(prefix + QStringLiteral("Subject"));
  subjectLabel->setBuddy(subject_);
  subjectRow->addWidget(subjectLabel);
  subjectRow->addWidget(subject_, 1);
  page->addLayout(subjectRow);
  auto* bodyLabel = PlainLabel(QStringLiteral("Body:"), this);
  body_ = new PageTextEdit(this);
  body_->setObjectName(prefix + QStringLiteral("Body"));
  bodyLabel->setBuddy(body_);
  page->addWidget(bodyLabel);
  page->addWidget(body_, 1);
  page->addWidget(NewMacroLegend(this));
  // This return must stay ahead of the two lines below, because Subject() and Body() dereference
  // currentSettings without a check.
  if (!currentSettings) return;
  subject_->setText(FromStored(Subject()));
  body_->SetStoredText(Body());
}

// Returns a reference into the live record, so one function serves both filling the page and
// writing it back. currentSettings must not be null, which the constructor and Apply check first.
// Being const covers only the page; the record can still be changed through the result.
std::string& MailTextPage::Subject() const {
  return kind_ == kDown ? currentSettings->downMailSubject : currentSettings->upMailSubject;
}

std::string& MailTextPage::Body() const {
  return kind_ == kDown ? currentSettings->downMailBody : currentSettings->upMailBody;
}

void MailTextPage::Apply() {
  if (!currentSettings) return;
  Subject() = ToStored(subject_->text());
  Body() = body_->StoredText();
}

// ---- Alerting ----

namespace {

// A typed number kept within its rule.
int64_t Ruled(const ArrowNumberEdit* field, const SettingRange& range) {
  // A number below the range becomes range.min and one above it range.max. Naming int64_t brings
  // the number and both bounds to one type, as std::clamp needs, and leaves the narrowing to the
  // caller once the value is within range.
  return std::clamp<int64_t>(ReadDialogNumber(field->text(), kGeneralNumberChars), range.min, range.max);
}

// A number whose arrows stay within its rule.
ArrowNumberEdit* NewRuledNumber(const char* name, int step, const SettingRange& range, QWidget* parent) {
  // The same range goes to Ruled when the page is applied, so the arrows and the stored value keep
  // to the same limits. No LimitNumberField is set here: a typed number outside the range is
  // pulled into it by Ruled.
  auto* number = new ArrowNumberEdit(step, range.min, range.max, parent);
  number->lineEdit()->setObjectName(QString::fromLatin1(name));
  number->lineEdit()->setMaximumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("00000000000")));
  return number;
}

}  // namespace

AlertingPage::AlertingPage(QWidget* parent) : SetupPage(parent) {
  auto* page = new QVBoxLayout(this);

  auto* rtt = new QGroupBox(QStringLiteral("Round trip"), this);
  auto* rttGrid = new QGridLayout(rtt);
  // The arrows move in steps of 10 ms, for example from 200 to 210; values in between can be
  // typed.
  rttLimit_ = NewRuledNumber("rttLimitMs", 10, kRttLimitRange, rtt);
  auto* rttLabel = PlainLabel(QStringLiteral("RTT limit (ms, 0: none):"), rtt);
  rttLabel->setBuddy(rttLimit_->lineEdit());
  rttGrid->addWidget(rttLabel, 0, 0);
  rttGrid->addWidget(rttLimit_, 0, 1);
  // By the rule this text tells the user, a limit of 200 ms is exceeded by a median of 201, and
  // the host is back within it at 160. Whoever changes that rule has to change the text too.
  rttGrid->addWidget(PlainLabel(QStringLiteral("Over the limit when the median of a host's last 10 replies is over "
                                               "it;\nback within it at 80 % of it. <RTT> gives the median in the "
                                               "mail texts."),
                                rtt),
                     1, 0, 1, 3);
  rttGrid->setColumnStretch(2, 1);
  page->addWidget(rtt);

  auto* flap = new QGroupBox(QStringLiteral("Flapping"), this);
  auto* flapGrid = new QGridLayout(flap);
  flapDetection_ = NewCheck("Flap detection", "flapDetection", flap);
  flapHigh_ = NewRuledNumber("flapHighPercent", 1, kFlapPercentRange, flap);
  flapLow_ = NewRuledNumber("flapLowPercent", 1, kFlapPercentRange, flap);
  auto* highLabel = PlainLabel(QStringLiteral("Flapping over (%):"), flap);
  auto* lowLabel = PlainLabel(QStringLiteral("Settled under (%):"), flap);
  highLabel->setBuddy(flapHigh_->lineEdit());
  lowLabel->setBuddy(flapLow_->lineEdit());
  flapGrid->addWidget(flapDetection_, 0, 0, 1, 2);
  flapGrid->addWidget(highLabel, 1, 0);
  flapGrid->addWidget(flapHigh_, 1, 1);
  flapGrid->addWidget(lowLabel, 2, 0);
  flapGrid->addWidget(flapLow_, 2, 1);
  flapGrid->addWidget(PlainLabel(QStringLiteral("The share of state changes among a host's last 21 decisions, the "
                                                "newest\nweighted most. While a host flaps its changes are listed "
                                                "and logged only."),
                                 flap),
                      3, 0, 1, 3);
  flapGrid->setColumnStretch(2, 1);
  page->addWidget(flap);
  page->addStretch(1);

  // Kept in a variable because it is used twice: as the slot for later clicks and by a direct call
  // at the end of the constructor.
  const auto toggle = [this](bool on) {
    flapHigh_->setEnabled(on);
    flapLow_->setEnabled(on);
  };
  connect(flapDetection_, &QCheckBox::toggled, this, toggle);
  if (!currentSettings) return;
  const Settings& s = *currentSettings;
  rttLimit_->setText(QString::number(s.rttLimitMs));
  SetCheck(flapDetection_, s.flapDetection);
  // Percentages are shown as the record holds them. One outside its range is brought inside only
  // when Apply runs.
  flapHigh_->setText(QString::number(s.flapHighPercent));
  flapLow_->setText(QString::number(s.flapLowPercent));
  // The direct call is needed because toggled is sent only when the state changes. A new box is
  // unchecked, so SetCheck with 0 sends nothing, and the two fields would stay enabled with
  // detection off.
  toggle(s.flapDetection != 0);
}

// Disabled percentage fields are read like enabled ones, so both limits are kept while flap
// detection is off.
void AlertingPage::Apply() {
  if (!currentSettings) return;
  Settings& s = *currentSettings;
  // The clamp comes before the cast to unsigned. A bare cast would turn -5 into 4294967291,
  // whereas here a number below the range becomes its minimum first.
  s.rttLimitMs = static_cast<uint32_t>(Ruled(rttLimit_, kRttLimitRange));
  s.flapDetection = Checked(flapDetection_);
  s.flapHighPercent = static_cast<int32_t>(Ruled(flapHigh_, kFlapPercentRange));
  s.flapLowPercent = static_cast<int32_t>(Ruled(flapLow_, kFlapPercentRange));
}

}  // namespace hw
