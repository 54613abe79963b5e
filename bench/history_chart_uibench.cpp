// The History window's chart, offscreen: how long one drawing takes (working out the
// columns for the view, then painting everything) for 24 hours of minutes (1440) and
// for 400 days of hours (9600), at the window's size and at a full-HD size, on the
// lossy synthetic host (gaps, an outage, loss). Limits: 50 ms and 100 ms.
// Usage: history_chart_uibench [ROUNDS] (default 40).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tests/support/SyntheticHistory.h"
#include "ui/history/HistoryChart.h"

using namespace hw;

namespace {

void Measure(const char* what, std::vector<HistoryEntry> entries, int64_t unit, int64_t from, int64_t to, QSize size,
             int rounds) {
  HistoryChart chart;
  chart.resize(size);
  chart.SetData(std::move(entries), unit);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    chart.SetView(from + (i % 2), to + (i % 2));  // a new view each time: the columns are worked out anew
    chart.render(&image);
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("%-34s %4dx%-4d %5zu figures: mean %6.2f ms, median %6.2f ms, max %6.2f ms\n", what, size.width(),
              size.height(), chart.entries().size(), sum / double(ms.size()), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int64_t minute = std::time(nullptr) / 60 * 60 - 60;
  const int64_t hour = minute / 3600 * 3600;
  auto minutes = test::SyntheticHistory(test::HostKind::kLossy, minute, 60, 1440);
  auto hours = test::SyntheticHistory(test::HostKind::kLossy, hour, 3600, 9600);
  for (QSize size : {QSize(980, 440), QSize(1920, 1000)}) {
    Measure("24 hours of minutes (limit 50 ms)", minutes, 60, minute + 120 - 86400, minute + 120, size, rounds);
    Measure("400 days of hours (limit 100 ms)", hours, 3600, hour + 3600 - 400 * 86400, hour + 3600, size, rounds);
  }
  return 0;
}
