/*
 * Turns the history entries into pixel columns and paints them with axes, a read-out and a drag
 * span. SetData, SetView and a resize all end in Rebuild, which fills columns_ and the value
 * scale; paintEvent then draws from these without touching the entries. The mouse and key handlers
 * change only the pointer and drag state and emit signals, so a zoom or a step back takes effect
 * only when the receiver calls SetView.
 */
#include "ui/history/HistoryChart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

namespace hw {
namespace {

// Pixels around the plot. The bottom margin has to hold the loss strip and two lines of time
// labels.
constexpr double kLeft = 62, kRight = 18, kTop = 26, kBottom = 50;
constexpr double kStripGap = 3, kStripHeight = 7;
const QColor kBand(64, 112, 200, 70);   // mixed with the plot's colour
const QColor kOutage(220, 50, 40, 42);  // the same
const QColor kGrid(0, 0, 0, 28);

QString Ms(double us, int decimals) { return QString::number(us / 1000.0, 'f', decimals); }

// Whole-number arithmetic keeps all three decimals: 12045 us gives "12.045".
QString MsText(uint32_t us) { return QString::asprintf("%u.%03u", us / 1000, us % 1000); }

QDateTime Local(int64_t t) { return QDateTime::fromSecsSinceEpoch(t); }

}  // namespace

// Mouse tracking brings move events without a pressed button, which the read-out needs; the focus
// policy lets the chart receive keys. The opaque attribute stops Qt from clearing the background,
// so paintEvent must fill the whole widget itself.
HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(360, 220);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor HistoryChart::LossColour(double loss) {
  // Qualified, because the member of the same name hides the free function.
  const Rgb c = hw::LossColour(loss);
  return QColor(c.r, c.g, c.b);
}

void HistoryChart::SetData(std::vector<HistoryEntry> entries, int64_t unitSeconds) {
  entries_ = std::move(entries);
  unit_ = unitSeconds > 0 ? unitSeconds : 60;
  Rebuild();
}

void HistoryChart::SetView(int64_t from, int64_t to) {
  from_ = from;
  // At least 60 s wide, so that XOf never divides by zero.
  to_ = std::max(to, from + 60);
  Rebuild();
}

QRectF HistoryChart::PlotArea() const {
  // Never below 10 pixels each way, so that the divisions by the plot's size hold even in a tiny
  // widget.
  return QRectF(kLeft, kTop, std::max(10.0, width() - kLeft - kRight), std::max(10.0, height() - kTop - kBottom));
}

// Linear from the view to the plot: with a plot 600 wide and a view of 3600 s, from_ + 900 lies
// 150 pixels right of the plot's left edge. A time outside the view gives an x outside the plot.
double HistoryChart::XOf(int64_t time) const {
  const QRectF plot = PlotArea();
  return plot.left() + plot.width() * double(time - from_) / double(to_ - from_);
}

int64_t HistoryChart::TimeOf(double x) const {
  const QRectF plot = PlotArea();
  return from_ + static_cast<int64_t>(std::llround((x - plot.left()) / plot.width() * double(to_ - from_)));
}

double HistoryChart::YOf(double us) const {
  const QRectF plot = PlotArea();
  // Values above the axis' top are drawn on the top edge.
  return plot.bottom() - plot.height() * std::min(us, topUs_) / topUs_;
}

// A figure is placed at the middle of the time it covers: a minute starting at t is drawn at t +
// 30.
QPointF HistoryChart::PointOf(int64_t time, uint32_t us) const { return {XOf(time + unit_ / 2), YOf(us)}; }

// Has to run after each change of the entries, the unit, the view or the widget's size, because
// the columns depend on all four. The offset from UTC is taken once, at the view's start, and used
// for the whole span.
void HistoryChart::Rebuild() {
  columns_.clear();
  const QRectF plot = PlotArea();
  const HistoryColumns gathered =
      GatherHistoryColumns(entries_, unit_, from_, to_, plot.width(), Local(from_).offsetFromUtc());
  columns_.reserve(gathered.columns.size());
  for (const HistoryColumn& g : gathered.columns) {
    Column& c = columns_.emplace_back();
    static_cast<HistoryColumn&>(c) = g;
    c.x = XOf(g.at);
  }
  bin_ = gathered.bin;
  const HistoryValueAxis axis = ValueAxisFor(gathered.columns);
  stepUs_ = axis.stepUs;
  topUs_ = axis.topUs;
  // The pointer may stand over another column now although it has not moved.
  if (pointerX_ >= 0) SetReadout(ReadoutAt(pointerX_));
  update();
}

void HistoryChart::DrawValueAxis(QPainter& p, const QRectF& plot) {
  valueLabels_.clear();
  const double stepMs = stepUs_ / 1000;
  // The fewest decimals that show the step exactly, at most three: a step of 250 us is 0.25 ms,
  // which becomes whole only when multiplied by 100, so the labels get two.
  int decimals = 3;
  for (int d = 0; d < 3; ++d) {
    const double scaled = stepMs * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6) {
      decimals = d;
      break;
    }
  }
  const QFontMetricsF fm(font());
  // The half step of slack keeps the top label when the repeated addition ends slightly above
  // topUs_.
  for (double v = 0; v <= topUs_ + stepUs_ / 2; v += stepUs_) {
    const double y = YOf(v);
    p.setPen(kGrid);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    const QString label = Ms(v, decimals);
    valueLabels_ << label;
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter, label);
  }
  p.drawText(QRectF(4, 4, plot.left() + 80, kTop - 8), Qt::AlignLeft | Qt::AlignVCenter, tr("Round trip (ms)"));
}

void HistoryChart::DrawTimeAxis(QPainter& p, const QRectF& plot) {
  timeLabels_.clear();
  HistoryTimeStep step;
  const auto ticks = HistoryTimeTicks(from_, to_, plot.width(), &step);
  const QFontMetricsF fm(font());
  const double labelTop = plot.bottom() + kStripGap + kStripHeight + 3;
  // In the hour labels this is the day last named, in the month labels only a mark that the first
  // tick is done.
  int lastDay = -1;
  for (int64_t t : ticks) {
    const double x = XOf(t);
    p.setPen(kGrid);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    const QDateTime when = Local(t);
    QString first, second;
    if (step.seconds != 0 && step.seconds < 86400) {
      first = when.toString(QStringLiteral("HH:mm"));
      // The date stands under the first tick and under the first one of each new day: for 12:00,
      // 18:00, 00:00 and 06:00 that is 12:00 and 00:00.
      if (when.date().toJulianDay() != lastDay) second = when.toString(QStringLiteral("ddd d MMM"));
      lastDay = static_cast<int>(when.date().toJulianDay());
    } else if (step.seconds != 0) {
      // A step of whole days needs no second line; a step of 0 seconds, handled below, means
      // calendar months, which differ in length.
      first = when.toString(QStringLiteral("d MMM"));
    } else {
      first = when.toString(QStringLiteral("MMM"));
      if (when.date().month() == 1 || lastDay < 0) second = when.toString(QStringLiteral("yyyy"));
      lastDay = 0;
    }
    timeLabels_ << (second.isEmpty() ? first : first + "\n" + second);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRectF(x - 60, labelTop, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, first);
    if (!second.isEmpty())
      p.drawText(QRectF(x - 60, labelTop + fm.height(), 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, second);
  }
}

// Painted from back to front: outages, loss strip and band, then the grid and labels, the median
// line, the frame, and last the drag span and the read-out.
void HistoryChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const QRectF plot = PlotArea();
  const QColor base = palette().color(QPalette::Base);
  p.fillRect(plot, base);
  // The shades are mixed with the plot's colour beforehand: the raster engine fills
  // opaque spans of a pixel's width thirty times as fast as see-through ones, and the
  // band of a wide window is two thousand of them.
  auto over = [&](const QColor& c) {
    // The usual alpha blend, worked out once. On a white base the band's red is 255 * 185/255 + 64
    // * 70/255, about 203.
    const double a = c.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + c.redF() * a, base.greenF() * (1 - a) + c.greenF() * a,
                            base.blueF() * (1 - a) + c.blueF() * a);
  };
  const QColor bandColour = over(kBand), outageColour = over(kOutage);

  // Reaches below the plot for the loss strip, while columns at the view's ends cannot spill into
  // the margins.
  p.setClipRect(plot.adjusted(0, 0, 0, kStripGap + kStripHeight + 1));
  auto halfWidth = [&](const Column& c) {
    // Half a column's width in pixels: half a bin where figures are gathered, else half the time
    // the figure covers. With 600 pixels for 3600 s, a single minute is 10 wide, so this gives 5.
    // The minimum of 0.5 keeps each column at least a pixel wide.
    return std::max(0.5, bin_ != 0 ? plot.width() * double(bin_) / double(to_ - from_) / 2
                                   : (XOf(c.last + unit_) - XOf(c.first)) / 2);
  };
  // Minutes without a reply, and the loss strip.
  for (const Column& c : columns_) {
    const double w = halfWidth(c);
    if (c.received == 0) p.fillRect(QRectF(c.x - w, plot.top(), 2 * w, plot.height()), outageColour);
    p.fillRect(QRectF(c.x - w, plot.bottom() + kStripGap, 2 * w, kStripHeight), LossColour(c.worstLoss));
  }

  // Runs of columns next to each other with replies: a band and a line each.
  const std::vector<std::pair<size_t, size_t>> runs = ReplyRuns(columns_, unit_, bin_);
  // The band a pixel column at a time, between the columns' figures.
  std::vector<QRect> bandRects;
  // Each run is the half-open range [i, j) of columns_.
  for (auto [i, j] : runs) {
    // A lone column has no neighbour to draw towards, so it gets a short block, at most 3 pixels
    // to either side.
    if (j - i == 1) {
      const Column& c = columns_[i];
      const double w = std::min(halfWidth(c), 3.0);
      p.fillRect(QRectF(c.x - w, YOf(c.p90Us), 2 * w, std::max(1.0, YOf(c.p10Us) - YOf(c.p90Us))), bandColour);
      continue;
    }
    for (size_t k = i + 1; k < j; ++k) {
      const Column& a = columns_[k - 1];
      const Column& b = columns_[k];
      const double ta = YOf(a.p90Us), tb = YOf(b.p90Us), ba = YOf(a.p10Us), bb = YOf(b.p10Us);
      // The pixel at b belongs to the next pair, which starts there; only the run's last pair
      // draws it itself.
      const int x1 = static_cast<int>(std::floor(b.x)) + (k + 1 == j ? 1 : 0);
      for (int x = static_cast<int>(std::floor(a.x)); x < x1; ++x) {
        // How far the pixel's centre lies between the two columns. With a.x = 100.2 and b.x =
        // 110.2, pixel 105 gives (105.5 - 100.2) / 10 = 0.53. The clamp covers end pixels whose
        // centre lies outside the pair, and equal places give 0 instead of a division by zero.
        const double f = b.x > a.x ? std::clamp((x + 0.5 - a.x) / (b.x - a.x), 0.0, 1.0) : 0;
        const double top = ta + (tb - ta) * f, bottom = ba + (bb - ba) * f;
        const int y = static_cast<int>(std::lround(top));
        bandRects.emplace_back(x, y, 1, std::max(1, static_cast<int>(std::lround(bottom)) - y));
      }
    }
  }
  p.setPen(Qt::NoPen);
  p.setBrush(bandColour);
  p.drawRects(bandRects.data(), static_cast<int>(bandRects.size()));
  p.setBrush(Qt::NoBrush);

  // The grid and the axes over the shades, the line over them.
  p.setClipping(false);
  DrawValueAxis(p, plot);
  DrawTimeAxis(p, plot);
  p.setClipRect(plot);
  p.setRenderHint(QPainter::Antialiasing, true);
  // One pen for each 2 % of loss, made once per paint rather than once per segment. penOf rounds
  // to the nearest: a loss of 0.25 gives 12.5, so pen 13. worstLoss has to lie within 0 to 1 for
  // the index to fit.
  std::array<QPen, 51> pens;
  for (int k = 0; k <= 50; ++k) {
    pens[k] = QPen(LossColour(k / 50.0), 2.0);
    pens[k].setCapStyle(Qt::RoundCap);
  }
  auto penOf = [&](const Column& c) -> const QPen& { return pens[static_cast<size_t>(std::lround(c.worstLoss * 50))]; };
  for (auto [i, j] : runs) {
    if (j - i == 1) {
      const Column& c = columns_[i];
      const double w = std::min(halfWidth(c), 3.0);
      p.setPen(penOf(c));
      p.drawLine(QPointF(c.x - w, YOf(c.medianUs)), QPointF(c.x + w, YOf(c.medianUs)));
      continue;
    }
    for (size_t k = i + 1; k < j; ++k) {
      // A segment takes the colour of the column at its right end.
      p.setPen(penOf(columns_[k]));
      p.drawLine(QPointF(columns_[k - 1].x, YOf(columns_[k - 1].medianUs)),
                 QPointF(columns_[k].x, YOf(columns_[k].medianUs)));
    }
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setClipping(false);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(plot);

  if (columns_.empty()) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(plot, Qt::AlignCenter, tr("No round trips recorded in this time"));
  }
  // The drag's span, and the pointer's place with its read-out.
  if (dragFrom_ >= 0 && dragTo_ >= 0) {
    QRectF span(QPointF(std::min(dragFrom_, dragTo_), plot.top()),
                QPointF(std::max(dragFrom_, dragTo_), plot.bottom()));
    p.fillRect(span, QColor(40, 100, 220, 50));
    p.setPen(QColor(40, 100, 220));
    p.drawRect(span);
  }
  if (pointerX_ >= plot.left() && pointerX_ <= plot.right() && !readout_.isEmpty()) {
    p.setPen(QPen(QColor(0, 0, 0, 110), 1, Qt::DashLine));
    p.drawLine(QPointF(pointerX_, plot.top()), QPointF(pointerX_, plot.bottom()));
    const QFontMetricsF fm(font());
    QRectF box = fm.boundingRect(QRectF(0, 0, 600, 200), Qt::AlignLeft, readout_).adjusted(-7, -5, 7, 5);
    double x = pointerX_ + 14;
    // Moves to the pointer's left when it would pass the plot's right edge; the max below then
    // keeps it from leaving the plot on the left.
    if (x + box.width() > plot.right()) x = pointerX_ - 14 - box.width();
    box.moveTo(std::max(plot.left() + 2, x), plot.top() + 6);
    p.setPen(QColor(0, 0, 0, 90));
    p.setBrush(QColor(255, 255, 238, 235));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QColor(20, 20, 20));
    p.drawText(box.adjusted(7, 5, -7, -5), Qt::AlignLeft | Qt::AlignTop, readout_);
  }
}

const HistoryChart::Column* HistoryChart::ColumnAt(double x) const {
  if (columns_.empty()) return nullptr;
  // Rebuild's columns must be in ascending x for this search. The nearest is either the first one
  // at or after x or the one before it, so only these two are compared.
  auto it = std::lower_bound(columns_.begin(), columns_.end(), x, [](const Column& c, double v) { return c.x < v; });
  const Column* best = nullptr;
  for (auto at : {it, it == columns_.begin() ? it : it - 1}) {
    if (at == columns_.end()) continue;
    if (best == nullptr || std::fabs(at->x - x) < std::fabs(best->x - x)) best = &*at;
  }
  // Only the column under the pointer, not one far beside it across a gap.
  const double reach = std::max(3.0, (XOf(best->last + unit_) - XOf(best->first)) / 2 + 1);
  // The reach is half the column's own width plus a pixel, but at least 3 so that narrow columns
  // can still be hit.
  return std::fabs(best->x - x) <= reach ? best : nullptr;
}

QString HistoryChart::ReadoutAt(double x) const {
  const QRectF plot = PlotArea();
  if (x < plot.left() || x > plot.right()) return {};
  const Column* c = ColumnAt(x);
  if (c == nullptr) return {};
  const QString format =
      unit_ >= 3600 ? QStringLiteral("ddd d MMM yyyy HH:00") : QStringLiteral("ddd d MMM yyyy HH:mm");
  QString when = Local(c->first).toString(format);
  // The end shown is where the last figure ends, not where it starts: minutes 10:00 to 10:04 read
  // 10:00 – 10:05.
  if (c->figures > 1)
    when += QStringLiteral(" – ") + Local(c->last + unit_).toString(QStringLiteral("ddd d MMM HH:mm"));
  else if (unit_ >= 3600)
    when += QStringLiteral(" (the hour)");
  // The min keeps the unsigned difference from wrapping when more replies than requests were
  // counted. 60 sent and 57 received give 5.00 %; nothing sent gives 0.
  const double loss = c->sent != 0 ? 100.0 * double(c->sent - std::min(c->received, c->sent)) / double(c->sent) : 0;
  QString text =
      when + "\n" + tr("sent %1, received %2, loss %3 %").arg(c->sent).arg(c->received).arg(loss, 0, 'f', 2) + "\n";
  if (c->received == 0) return text + tr("no reply");
  const uint32_t median = static_cast<uint32_t>(std::lround(c->medianUs));
  return text + tr("min/median/max %1 / %2 / %3 ms").arg(MsText(c->minUs), MsText(median), MsText(c->maxUs));
}

void HistoryChart::SetReadout(const QString& text) {
  // Moving within one column gives the same text, so listeners hear only real changes.
  if (text == readout_) return;
  readout_ = text;
  emit readoutChanged(text);
}

void HistoryChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    emit backRequested();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    const QRectF plot = PlotArea();
    dragFrom_ = std::clamp(event->position().x(), plot.left(), plot.right());
    dragTo_ = -1;
  }
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event) {
  const QRectF plot = PlotArea();
  pointerX_ = event->position().x();
  // The drag's end is held inside the plot while pointerX_ is not, so that the read-out empties
  // outside it.
  if (dragFrom_ >= 0) dragTo_ = std::clamp(pointerX_, plot.left(), plot.right());
  SetReadout(ReadoutAt(pointerX_));
  update();
}

void HistoryChart::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragFrom_ < 0) return;
  const double a = std::min(dragFrom_, dragTo_), b = std::max(dragFrom_, dragTo_);
  // A click without a move leaves dragTo_ at -1, and a span under 6 pixels counts as a click too;
  // neither zooms.
  const bool zoom = dragTo_ >= 0 && b - a >= 6;
  dragFrom_ = dragTo_ = -1;
  update();
  // Not narrower than ten minutes.
  if (zoom) {
    int64_t from = TimeOf(a), to = TimeOf(b);
    if (to - from < 600) {
      // Widened evenly about its middle: 1000 to 1200 becomes 800 to 1400.
      const int64_t middle = (from + to) / 2;
      from = middle - 300;
      to = middle + 300;
    }
    emit zoomRequested(from, to);
  }
}

void HistoryChart::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Escape) {
    emit backRequested();
    return;
  }
  // Other keys go to the base class, which ignores them so that the parent can have them.
  QWidget::keyPressEvent(event);
}

void HistoryChart::leaveEvent(QEvent*) {
  // A negative place also tells Rebuild that there is no read-out to renew.
  pointerX_ = -1;
  SetReadout({});
  update();
}

// The plot's width decides how the figures are gathered, so a repaint alone would not do.
void HistoryChart::resizeEvent(QResizeEvent*) { Rebuild(); }

}  // namespace hw
