// The History window offscreen over synthetic histories: its title, ranges and axes,
// the line in the colour of its loss, the band, zoom and back, the read-out, a minute
// written meanwhile, and the limit of windows open at once. Structure, not pixels
// compared with a picture; the screenshots are written for a person to look at.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <ctime>

#include "core/HostList.h"
#include "engine/HistorySvg.h"
#include "tests/support/SyntheticHistory.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryWindow.h"

namespace hw {
namespace {

using test::HostKind;

const int64_t kNow = std::time(nullptr) / 60 * 60 + 20;  // 20 s into a minute
const int64_t kLastMinute = kNow / 60 * 60 - 60;         // the minute just completed

class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString();
    ASSERT_TRUE(test::WriteSyntheticHistory(folder_, "10.0.0.1", HostKind::kSteady, kLastMinute));
    ASSERT_TRUE(test::WriteSyntheticHistory(folder_, "far.example", HostKind::kLossy, kLastMinute));
  }
  std::unique_ptr<HistoryWindow> Open(const std::string& identity, const QString& name) {
    auto w = std::make_unique<HistoryWindow>(folder_, identity, name, nullptr, [] { return kNow; });
    w->resize(980, 500);
    w->show();
    QApplication::processEvents();
    return w;
  }
  // Whether a pixel around p (within rx across and ry up or down) is near colour c.
  static bool ColourNear(const QImage& image, QPointF p, const QColor& c, int rx = 2, int ry = 2) {
    for (int dx = -rx; dx <= rx; ++dx) {
      for (int dy = -ry; dy <= ry; ++dy) {
        QColor got = image.pixelColor(int(p.x()) + dx, int(p.y()) + dy);
        if (std::abs(got.red() - c.red()) + std::abs(got.green() - c.green()) + std::abs(got.blue() - c.blue()) < 40)
          return true;
      }
    }
    return false;
  }
  QTemporaryDir dir_;
  std::string folder_;
};

TEST_F(HistoryWindowTest, ShowsTheRangesAxesLineAndBand) {
  auto w = Open("10.0.0.1", "steady");
  EXPECT_EQ(w->windowTitle(), QStringLiteral("History of steady — Hostwarden"));
  QStringList ranges;
  for (QAbstractButton* b : w->rangeButtons()->buttons()) ranges << b->text();
  EXPECT_EQ(ranges, (QStringList{"3 hours", "30 hours", "10 days", "400 days"}));
  EXPECT_EQ(w->rangeButtons()->checkedId(), 1);

  HistoryChart* chart = w->chart();
  const QImage image = chart->grab().toImage();
  EXPECT_EQ(chart->unitSeconds(), 60);
  EXPECT_EQ(chart->viewTo() - chart->viewFrom(), 30 * 3600);
  EXPECT_EQ(chart->viewTo(), kNow / 60 * 60 + 60);
  // A value axis from 0 in ms, a time axis of clock times.
  ASSERT_GE(chart->valueLabels().size(), 3);
  EXPECT_EQ(chart->valueLabels().front().toDouble(), 0.0);
  EXPECT_GT(chart->valueLabels().back().toDouble(), 0.45);
  EXPECT_LT(chart->valueLabels().back().toDouble(), 1.0);
  ASSERT_GE(chart->timeLabels().size(), 4);
  EXPECT_TRUE(chart->timeLabels().front().contains(QRegularExpression("^\\d\\d:\\d\\d")))
      << chart->timeLabels().front().toStdString();

  // The line in the colour of no loss where a minute lost nothing, inside the band. (Over
  // 30 hours a column draws five minutes: the line passes near each minute's median.)
  int found = 0, looked = 0;
  for (const HistoryEntry& e : chart->entries()) {
    if (e.time < chart->viewFrom() || e.received != e.sent || looked >= 40) continue;
    ++looked;
    if (ColourNear(image, chart->PointOf(e.time, e.medianUs), HistoryChart::LossColour(0), 1, 8)) ++found;
  }
  EXPECT_GE(found, looked * 3 / 4) << found << " of " << looked;
  const HistoryEntry& some = chart->entries()[chart->entries().size() - 100];
  const QPointF bandPoint = chart->PointOf(some.time, (some.p90Us + some.medianUs) / 2 + 10);
  const QColor band = image.pixelColor(bandPoint.toPoint());
  EXPECT_GT(band.blue(), band.red() + 15) << "the band is shaded blue";
  test::SaveShot(w.get(), "history-steady-30h");
}

// The loss colours are worked out without Qt (the window and the status page share
// them): the hand-made HSV conversion gives what Qt's own gives for the same hue,
// saturation and value.
TEST(HistoryLossColourTest, TheHandMadeConversionIsQtsOwn) {
  for (int k = 0; k <= 100; ++k) {
    const double share = std::sqrt(k / 100.0);
    const QColor qt = QColor::fromHsv(static_cast<int>(std::lround(120 * (1 - share))), 235,
                                      static_cast<int>(std::lround(175 + 25 * std::fabs(share - 0.5) * 2)));
    const Rgb ours = LossColour(k / 100.0);
    EXPECT_NEAR(ours.r, qt.red(), 1) << k;
    EXPECT_NEAR(ours.g, qt.green(), 1) << k;
    EXPECT_NEAR(ours.b, qt.blue(), 1) << k;
  }
}

TEST_F(HistoryWindowTest, LossColoursTheLineAndOutagesShowRed) {
  EXPECT_EQ(HistoryChart::LossColour(0).hue(), 120);
  EXPECT_EQ(HistoryChart::LossColour(1).hue(), 0);
  EXPECT_EQ(HistoryChart::LossColour(0.25).hue(), 60);

  auto w = Open("far.example", "far away");
  w->ShowRange(0);  // 3 hours
  QApplication::processEvents();
  HistoryChart* chart = w->chart();
  const QImage image = chart->grab().toImage();
  const QRectF plot = chart->PlotArea();
  // The loss strip under the plot: red under the outage, green under a clean minute.
  int outages = 0, clean = 0;
  for (const HistoryEntry& e : chart->entries()) {
    if (e.time < chart->viewFrom()) continue;
    const double x = chart->PointOf(e.time, 0).x();
    const QColor strip = image.pixelColor(int(x), int(plot.bottom() + 6));
    if (e.received == 0) {
      ++outages;
      EXPECT_GT(strip.red(), 150);
      EXPECT_LT(strip.green(), 80);
    } else if (e.received == e.sent && clean++ < 20) {
      EXPECT_GT(strip.green(), 120);
      EXPECT_LT(strip.red(), 80);
    }
  }
  EXPECT_EQ(outages, 40);
  test::SaveShot(w.get(), "history-lossy-3h");
  w->ShowRange(1);
  QApplication::processEvents();
  test::SaveShot(w.get(), "history-lossy-30h");
}

TEST_F(HistoryWindowTest, LongRangesDrawHoursAndADragZoomsUntilBack) {
  auto w = Open("far.example", "far away");
  HistoryChart* chart = w->chart();
  w->rangeButtons()->button(3)->click();
  EXPECT_EQ(chart->unitSeconds(), 3600);
  EXPECT_EQ(chart->viewTo() - chart->viewFrom(), 400 * 86400);
  EXPECT_GE(chart->entries().size(), 9599u);
  test::SaveShot(w.get(), "history-lossy-400d");
  w->rangeButtons()->button(2)->click();
  EXPECT_EQ(chart->viewTo() - chart->viewFrom(), 10 * 86400);
  EXPECT_FALSE(w->backButton()->isEnabled());
  test::SaveShot(w.get(), "history-lossy-10d");

  // Drag over the last tenth of the plot: about a day, drawn in minutes.
  const QRectF plot = chart->PlotArea();
  const QPoint a(int(plot.right() - plot.width() / 10), int(plot.center().y()));
  const QPoint b(int(plot.right() - 2), int(plot.center().y()));
  QTest::mousePress(chart, Qt::LeftButton, {}, a);
  QTest::mouseMove(chart, (a + b) / 2);
  QTest::mouseMove(chart, b);
  QTest::mouseRelease(chart, Qt::LeftButton, {}, b);
  const int64_t span = chart->viewTo() - chart->viewFrom();
  EXPECT_NEAR(double(span), 86400.0, 3 * 3600.0);
  EXPECT_EQ(chart->unitSeconds(), 60);
  EXPECT_TRUE(w->backButton()->isEnabled());
  // Back, twice: by the button and by the right button.
  QTest::mousePress(chart, Qt::LeftButton, {}, a);
  QTest::mouseMove(chart, b);
  QTest::mouseRelease(chart, Qt::LeftButton, {}, b);
  EXPECT_LT(chart->viewTo() - chart->viewFrom(), span);
  w->backButton()->click();
  EXPECT_EQ(chart->viewTo() - chart->viewFrom(), span);
  QTest::mouseClick(chart, Qt::RightButton, {}, a);
  EXPECT_EQ(chart->viewTo() - chart->viewFrom(), 10 * 86400);
  EXPECT_EQ(chart->unitSeconds(), 3600);
  EXPECT_FALSE(w->backButton()->isEnabled());
}

TEST_F(HistoryWindowTest, TheReadOutNamesTheMinuteUnderThePointerAndANewMinuteShowsLive) {
  auto w = Open("far.example", "far away");
  w->ShowRange(0);
  HistoryChart* chart = w->chart();
  const HistoryEntry* lossy = nullptr;
  for (const HistoryEntry& e : chart->entries())
    if (e.time >= chart->viewFrom() && e.received != 0 && e.received < e.sent) lossy = &e;
  ASSERT_NE(lossy, nullptr);
  const HistoryEntry shown = *lossy;
  QTest::mouseMove(chart, chart->PointOf(shown.time, shown.medianUs).toPoint());
  const QString text = chart->readout();
  const QString when = QDateTime::fromSecsSinceEpoch(shown.time).toString("ddd d MMM yyyy HH:mm");
  EXPECT_TRUE(text.startsWith(when)) << text.toStdString();
  const double loss = 100.0 * (shown.sent - shown.received) / shown.sent;
  EXPECT_TRUE(text.contains(
      QString("sent %1, received %2, loss %3 %").arg(shown.sent).arg(shown.received).arg(loss, 0, 'f', 2)))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::asprintf("min/median/max %u.%03u / %u.%03u / %u.%03u ms", shown.minUs / 1000,
                                              shown.minUs % 1000, shown.medianUs / 1000, shown.medianUs % 1000,
                                              shown.maxUs / 1000, shown.maxUs % 1000)))
      << text.toStdString();
  EXPECT_TRUE(w->readoutLabel()->text().contains("min/median/max"));
  test::SaveShot(w.get(), "history-lossy-readout");

  // The writer finishes the minute in progress: the next read shows it.
  const size_t before = chart->entries().size();
  {
    HistoryFile f;
    ASSERT_GE(f.Open(folder_, "far.example", HistoryMinuteSlots(48), HistoryHourSlots(400)), 0);
    ASSERT_TRUE(f.WriteMinute({kLastMinute + 60, 60, 30, 20000, 21000, 22000, 23000, 24000}));
  }
  // (The ring is full: the oldest minute makes room.)
  ASSERT_TRUE(test::WaitUntil([&] {
    w->Reload();
    return chart->entries().back().time == kLastMinute + 60;
  }));
  EXPECT_EQ(chart->entries().size(), before);
  EXPECT_EQ(chart->entries().back().received, 30u);
}

TEST_F(HistoryWindowTest, OneWindowPerHostAndAtMostEightAtOnce) {
  test::HostTableScope table;
  for (int i = 0; i < 10; ++i) {
    HostRecord* h = AppendHost();
    h->name = "host " + std::to_string(i);
    h->ipAddress = htonl(0x0A000001u + i);
  }
  QMainWindow owner;
  const RowRange all{0, 9};
  EXPECT_EQ(OpenHistoryWindows(&owner, folder_, {&all, 1}), 2);
  auto open = [] {
    QStringList titles;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* h = qobject_cast<HistoryWindow*>(w); h && h->isVisible()) titles << h->windowTitle();
    return titles;
  };
  EXPECT_EQ(open().size(), 8);
  EXPECT_TRUE(open().contains(QStringLiteral("History of host 0 — Hostwarden")));
  EXPECT_TRUE(owner.statusBar()->currentMessage().contains("At most 8 History windows are open at once"));
  // The same host again raises its window; a closed one makes room.
  const RowRange first{0, 0};
  EXPECT_EQ(OpenHistoryWindows(&owner, folder_, {&first, 1}), 0);
  EXPECT_EQ(open().size(), 8);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* h = qobject_cast<HistoryWindow*>(w); h && h->windowTitle().contains("host 3")) h->close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const RowRange last{9, 9};
  EXPECT_EQ(OpenHistoryWindows(&owner, folder_, {&last, 1}), 0);
  EXPECT_TRUE(open().contains(QStringLiteral("History of host 9 — Hostwarden")));
  EXPECT_EQ(open().size(), 8);
}

}  // namespace
}  // namespace hw
