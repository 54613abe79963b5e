/*
 * Draws one host's recorded round trips and keeps the picture current. Reload() fills minutes_ and
 * hours_ from the history file, Show() turns the view asked for into real times and picks which of
 * the two the chart gets, and ShowRange(), ZoomTo() and Back() all end in Show(). A two-second
 * timer drives both the re-reading and the advance of a view that follows the clock.
 * OpenHistoryWindows() keeps one window per identity through a static list of guarded pointers.
 */
#include "ui/history/HistoryWindow.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <ctime>

#include "engine/History.h"
#include "ui/TextConvert.h"
#include "ui/history/HistoryChart.h"

namespace hw {
namespace {

constexpr std::array<HistoryRange, 4> kRanges{{
    {"3 hours", 3 * 3600},
    {"30 hours", 30 * 3600},
    {"10 days", 10 * 86400},
    {"400 days", 400 * 86400},
}};

// A pointer turns null when its window is destroyed, and null ones are removed at each call, so
// the list's size is the number of live windows at that moment. OpenHistoryWindows() counts on
// this for its limit.
std::vector<QPointer<HistoryWindow>>& OpenWindows() {
  static std::vector<QPointer<HistoryWindow>> windows;
  std::erase_if(windows, [](const QPointer<HistoryWindow>& w) { return w.isNull(); });
  return windows;
}

}  // namespace

std::span<const HistoryRange> HistoryRanges() { return kRanges; }

HistoryWindow::HistoryWindow(std::string folder, std::string identity, const QString& name, QWidget* parent, Clock now)
    : QWidget(parent, Qt::Window),
      folder_(std::move(folder)),
      identity_(std::move(identity)),
      now_(now ? std::move(now) : Clock([] { return static_cast<int64_t>(std::time(nullptr)); })) {
  setWindowTitle(tr("History of %1 — Hostwarden").arg(name));
  setObjectName(QStringLiteral("historyWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  ranges_ = new QButtonGroup(this);
  ranges_->setExclusive(true);
  for (size_t i = 0; i < kRanges.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setText(tr(kRanges[i].label));
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button's id is its index in kRanges, which idClicked hands straight to ShowRange().
    ranges_->addButton(button, static_cast<int>(i));
    bar->addWidget(button);
  }
  bar->addStretch(1);
  note_ = new QLabel(this);
  bar->addWidget(note_);
  back_ = new QToolButton(this);
  back_->setText(tr("Back"));
  back_->setToolTip(tr("The view before the last zoom (right button, Backspace)"));
  bar->addWidget(back_);
  layout->addLayout(bar);
  chart_ = new HistoryChart(this);
  layout->addWidget(chart_, 1);
  readout_ = new QLabel(this);
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Keeps a line's height reserved while the read-out is empty, so the chart does not change size
  // when text appears.
  readout_->setMinimumHeight(readout_->fontMetrics().height() + 4);
  layout->addWidget(readout_);

  connect(ranges_, &QButtonGroup::idClicked, this, &HistoryWindow::ShowRange);
  connect(back_, &QToolButton::clicked, this, &HistoryWindow::Back);
  connect(chart_, &HistoryChart::zoomRequested, this, [this](qint64 from, qint64 to) { ZoomTo(from, to); });
  connect(chart_, &HistoryChart::backRequested, this, &HistoryWindow::Back);
  connect(chart_, &HistoryChart::readoutChanged, this, [this](const QString& text) {
    readout_->setText(QString(text).replace(QLatin1Char('\n'), QStringLiteral("    ")));
  });
  poll_ = new QTimer(this);
  poll_->setInterval(2000);
  // Reload() shows the view again after a read, so Follow() is needed only when the file stayed
  // the same and just the clock went on.
  connect(poll_, &QTimer::timeout, this, [this] {
    if (!Reload()) Follow();
  });
  poll_->start();
  resize(980, 500);
  // Reload() uses the note, the chart and the Back button, so it runs after all of them exist.
  // ShowRange(1) then selects 30 hours.
  Reload();
  ShowRange(1);
}

bool HistoryWindow::Reload() {
  const std::string path = HistoryFilePath(folder_, identity_);
  struct stat st {};
  // The zeros stay when stat() fails. They differ from the initial -1 values, so the first call
  // still tries the file and sets the note; later calls return early until the file appears.
  int64_t stamp[3] = {0, 0, 0};
  if (stat(path.c_str(), &st) == 0)
    stamp[0] = static_cast<int64_t>(st.st_ino), stamp[1] = st.st_size,
    stamp[2] = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  // A write within the file system's time stamp's grain of the last read may leave the
  // stamp as it was: such a file is read once more.
  if (std::equal(stamp, stamp + 3, stamp_) && stamp[2] + 1000000000 < readAt_) return false;
  // Stamp and time are both taken before the file is read, so a write that lands during the read
  // is picked up by the next poll.
  std::copy(stamp, stamp + 3, stamp_);
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  readAt_ = int64_t{clock.tv_sec} * 1000000000 + clock.tv_nsec;
  HistoryFile file;
  std::string error;
  const int opened = file.OpenForReading(path, &error);
  // Cleared before the result is looked at: a file that cannot be opened leaves an empty chart
  // beside the note, not old data.
  minutes_.clear();
  hours_.clear();
  if (opened == kHistoryOpened) {
    minutes_ = file.ReadMinutes();
    hours_ = ReadHistoryHours(file);
    minuteSlots_ = file.minuteSlots();
    note_->clear();
  } else {
    note_->setText(opened == kHistoryNotFound ? tr("No round trips recorded for this host yet")
                                              : tr("The history cannot be read: %1").arg(FromStored(error)));
  }
  // No valid data set is in the chart now; without this Show() would find the same kind as before
  // and skip SetData().
  shown_ = -1;
  Show(view_.following ? View{} : view_);
  return true;
}

void HistoryWindow::Follow() {
  if (!view_.following) return;
  // The first full minute after now: both 120 s and 125 s give 180. The view moves once a minute,
  // not at each poll.
  const int64_t end = (now_() / 60 + 1) * 60;
  if (end != view_.to) Show(View{});
}

// A view whose end is 0 stands for the selected range ending now; other views are taken as they
// are. view_ holds the resolved times, which Follow() compares with the clock.
void HistoryWindow::Show(const View& asked) {
  View view = asked;
  if (view.to == 0) {  // the range, up to the clock's minute
    const int64_t end = (now_() / 60 + 1) * 60;
    view = {end - kRanges[static_cast<size_t>(range_)].seconds, end, true};
  }
  view_ = view;
  // Minutes where the minute ring covers the whole view, else hours.
  const int64_t minuteSpan = int64_t{minuteSlots_ != 0 ? minuteSlots_ : 2880} * 60;
  // With 2880 slots the ring spans 172800 s: 30 hours (108000 s) draws minutes, 10 days (864000 s)
  // draws hours. A short zoom into a time older than the ring draws hours too.
  const bool minutes = view.to - view.from <= minuteSpan && view.from >= now_() - minuteSpan - 60;
  const int want = minutes ? 0 : 1;
  if (want != shown_) {
    chart_->SetData(minutes ? minutes_ : hours_, minutes ? 60 : 3600);
    shown_ = want;
  }
  chart_->SetView(view.from, view.to);
  back_->setEnabled(!before_.empty());
}

void HistoryWindow::ShowRange(int index) {
  if (index < 0 || index >= static_cast<int>(kRanges.size())) return;
  range_ = index;
  if (QAbstractButton* b = ranges_->button(index)) b->setChecked(true);
  // The zoom steps belong to the range just left, so Back starts empty again.
  before_.clear();
  Show(View{});
}

void HistoryWindow::ZoomTo(int64_t from, int64_t to) {
  if (to <= from) return;
  before_.push_back(view_);
  // A zoomed view is fixed: the clock no longer moves it, and a re-read of the file keeps its
  // times.
  Show(View{from, to, false});
}

void HistoryWindow::Back() {
  if (before_.empty()) return;
  View view = before_.back();
  before_.pop_back();
  // A following view is worked out afresh instead of restored, so going back after ten minutes of
  // zooming ends at the present minute.
  Show(view.following ? View{} : view);
}

int OpenHistoryWindows(QWidget* owner, const std::string& folder, std::span<const RowRange> rows) {
  auto& windows = OpenWindows();
  int refused = 0;
  for (const RowRange& range : rows) {
    for (uint32_t row = range.first; row <= range.last; ++row) {
      HostRecord* host = HostAtRow(row);
      if (host == nullptr) continue;
      const std::string identity = HistoryIdentity(*host);
      if (identity.empty()) continue;
      // Rows with the same identity share a window, including one opened earlier in this loop.
      auto open = std::find_if(windows.begin(), windows.end(),
                               [&](const QPointer<HistoryWindow>& w) { return w->identity() == identity; });
      if (open != windows.end()) {
        (*open)->showNormal();
        (*open)->raise();
        (*open)->activateWindow();
        continue;
      }
      // Checked after the search, so a host whose window is already open is still raised when the
      // limit is reached.
      if (static_cast<int>(windows.size()) >= kMaxHistoryWindows) {
        ++refused;
        continue;
      }
      const QString name = FromStored(host->name.empty() ? identity : host->name);
      auto* window = new HistoryWindow(folder, identity, name, owner);
      // Closing must destroy the window, not just hide it, or it would go on counting towards the
      // limit and polling its file.
      window->setAttribute(Qt::WA_DeleteOnClose);
      window->show();
      windows.push_back(window);
    }
  }
  if (refused > 0) {
    if (auto* main = qobject_cast<QMainWindow*>(owner))
      main->statusBar()->showMessage(
          QObject::tr("At most %1 History windows are open at once; close one to open another")
              .arg(kMaxHistoryWindows));
  }
  return refused;
}

}  // namespace hw
