/*
 * Turns the hosts' states into one line of text and a flag for any host down, and passes both to
 * the status bar label and the tray icon. The timer and outside callers share one path, Refresh,
 * which remembers the last result so that the tray is touched only on a change or when it is new.
 */
#include "ui/StatusCounts.h"

#include <QPainter>
#include <QPixmap>

#include "core/HostList.h"
#include "ui/TextConvert.h"
#include "ui/TrayIcon.h"

namespace hw {

namespace {
constexpr int kRefreshMs = 500;
}

QString HostCountsText(const HostStateCounts& counts, bool probing) {
  // The five states are added up for the total; a total of 1 gives "1 host: ", while 0 and 2 give
  // "hosts".
  const uint32_t hosts = counts.up + counts.changing + counts.down + counts.lossRate + counts.suspended;
  QString text = probing ? QString() : QStringLiteral("probing stopped, ");
  text += QString::number(hosts) + (hosts == 1 ? QStringLiteral(" host: ") : QStringLiteral(" hosts: "));
  return text + FromStored(CountLine(counts));
}

QIcon BadgedIcon(const QIcon& icon) {
  QIcon badged;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap picture = icon.pixmap(side, side);
    // An icon without a picture still yields a badge, drawn on a transparent square, since a
    // painter cannot work on a null pixmap.
    if (picture.isNull()) {
      picture = QPixmap(side, side);
      picture.fill(Qt::transparent);
    }
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = side * 0.5;
    // For side 16, d is 8: the dot starts at (8, 8) and is 7.5 wide, and its 1 pixel outline ends
    // at the picture's edge.
    const QRectF dot(side - d, side - d, d - 0.5, d - 0.5);
    p.setPen(QPen(Qt::white, qMax(1.0, side / 16.0)));
    p.setBrush(QColor(0xd0, 0x10, 0x10));
    p.drawEllipse(dot);
    badged.addPixmap(picture);
  }
  return badged;
}

StatusCounts::StatusCounts(QLabel* pane, std::function<bool()> probing, QObject* parent)
    : QObject(parent), pane_(pane), probing_(std::move(probing)) {
  pane_->setObjectName(QStringLiteral("hostCounts"));
  pane_->setAccessibleName(QStringLiteral("Host counts"));
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &StatusCounts::Refresh);
  timer_.start();
  Refresh();
}

void StatusCounts::SetTray(TrayIcon* tray) {
  tray_ = tray;
  // Makes the next Refresh send the counts to the new tray even if they have not changed.
  trayShown_ = false;
  Refresh();
}

void StatusCounts::Refresh() {
  const HostStateCounts counts = CountHostStates();
  // An empty probing function counts as stopped.
  const QString text = HostCountsText(counts, probing_ && probing_());
  const bool badged = counts.down > 0;
  const bool changed = text != text_ || badged != badged_;
  text_ = text;
  badged_ = badged;
  if (pane_->text() != text_) pane_->setText(text_);
  if (tray_ && (changed || !trayShown_)) {
    trayShown_ = true;
    tray_->ShowCounts(text_, badged_);
  }
}

}  // namespace hw
