#pragma once
// The round-trip chart of one host's history, painted by itself: the median round trip
// as a line whose colour follows each minute's (or hour's) loss, green at 0 % through
// yellow to red at 100 %; the spread from the 10th to the 90th percentile as a shaded
// band; minutes without any reply shaded red over the plot's height; the loss again as
// a strip under the time axis. Where the figures are more than the plot has pixel
// columns, each column draws the figures that fall in it, so a drawing costs the
// width, not the figures. A drag across the plot asks for that time span; the right
// button, Backspace or Escape ask for the view before; the read-out under the pointer
// names the time, the requests sent and received, the loss and min/median/max.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "engine/HistoryColumns.h"
#include "platform/HistoryFile.h"

namespace hw {

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);

  // The figures, oldest first, each covering unitSeconds (60 for minutes, 3600 for
  // hours).
  void SetData(std::vector<HistoryEntry> entries, int64_t unitSeconds);
  // The time span shown, Unix seconds.
  void SetView(int64_t from, int64_t to);
  int64_t viewFrom() const { return from_; }
  int64_t viewTo() const { return to_; }
  int64_t unitSeconds() const { return unit_; }
  const std::vector<HistoryEntry>& entries() const { return entries_; }

  // The plot area inside the axes, and where a round trip at a time is drawn.
  QRectF PlotArea() const;
  QPointF PointOf(int64_t time, uint32_t us) const;
  // The labels of the axes as last drawn.
  const QStringList& timeLabels() const { return timeLabels_; }
  const QStringList& valueLabels() const { return valueLabels_; }
  // The read-out for the pointer's place ("" outside the plot or where nothing was
  // recorded).
  QString ReadoutAt(double x) const;
  const QString& readout() const { return readout_; }

  // The colour of a loss from 0 (green) to 1 (red), 0.25 yellow.
  static QColor LossColour(double loss);

  QSize sizeHint() const override { return {900, 420}; }

 signals:
  void zoomRequested(qint64 from, qint64 to);
  void backRequested();
  void readoutChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What one pixel column (or one figure, where there are few) draws, and where.
  struct Column : HistoryColumn {
    double x = 0;
  };
  void Rebuild();
  double XOf(int64_t time) const;
  int64_t TimeOf(double x) const;
  double YOf(double us) const;
  void DrawTimeAxis(QPainter& p, const QRectF& plot);
  void DrawValueAxis(QPainter& p, const QRectF& plot);
  const Column* ColumnAt(double x) const;
  void SetReadout(const QString& text);

  std::vector<HistoryEntry> entries_;
  int64_t unit_ = 60;
  int64_t from_ = 0;
  int64_t to_ = 60;
  std::vector<Column> columns_;
  int64_t bin_ = 0;      // the seconds a column gathers; 0: one a figure
  double topUs_ = 1000;  // the value axis' top
  double stepUs_ = 200;  // between its labels
  QStringList timeLabels_;
  QStringList valueLabels_;
  QString readout_;
  double pointerX_ = -1;
  double dragFrom_ = -1;
  double dragTo_ = -1;
};

}  // namespace hw
