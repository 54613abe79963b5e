#pragma once
// The History window of one host: its round-trip chart over 3 hours, 30 hours, 10 days
// or 400 days, zoomed by a drag and back by Back (or the right button), with the
// read-out of the minute under the pointer below it. It reads the host's history file
// (read-only; the writer goes on writing it) and reads it again whenever it changed, so
// each minute shows as soon as it is written. Ranges up to the minute ring's span draw
// minutes, longer ones hours.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/HostList.h"
#include "platform/HistoryFile.h"

class QButtonGroup;
class QLabel;
class QTimer;
class QToolButton;

namespace hw {

class HistoryChart;

struct HistoryRange {
  const char* label;
  int64_t seconds;
};
// 3 hours, 30 hours, 10 days, 400 days.
std::span<const HistoryRange> HistoryRanges();

// At most this many History windows are open at once.
inline constexpr int kMaxHistoryWindows = 8;

class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<int64_t()>;  // Unix seconds
  // name: the host's name in the title. now: the clock (the system's when empty).
  HistoryWindow(std::string folder, std::string identity, const QString& name, QWidget* parent = nullptr,
                Clock now = {});

  const std::string& identity() const { return identity_; }
  HistoryChart* chart() const { return chart_; }
  QToolButton* backButton() const { return back_; }
  QLabel* readoutLabel() const { return readout_; }
  QButtonGroup* rangeButtons() const { return ranges_; }

  // One of HistoryRanges(), ending now and following the clock.
  void ShowRange(int index);
  int range() const { return range_; }
  void ZoomTo(int64_t from, int64_t to);
  void Back();
  // Reads the file again when it changed since the last read; true when it did. Runs
  // every two seconds by itself.
  bool Reload();

 private:
  struct View {
    int64_t from = 0;
    int64_t to = 0;
    bool following = false;  // ends at the clock's minute
  };
  void Show(const View& view);
  void Follow();

  const std::string folder_;
  const std::string identity_;
  Clock now_;
  HistoryChart* chart_ = nullptr;
  QButtonGroup* ranges_ = nullptr;
  QToolButton* back_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* note_ = nullptr;
  QTimer* poll_ = nullptr;
  std::vector<HistoryEntry> minutes_;
  std::vector<HistoryEntry> hours_;
  uint32_t minuteSlots_ = 0;
  int shown_ = -1;  // 0 minutes, 1 hours in the chart
  int range_ = 0;
  View view_;
  std::vector<View> before_;
  int64_t stamp_[3] = {-1, -1, -1};  // the file's inode, size and change time at the last read
  int64_t readAt_ = 0;               // when it was read, ns
};

// Opens (or raises) the History window of each host in rows, at most
// kMaxHistoryWindows at once, as windows of owner. Returns how many hosts found no
// window because the limit was reached.
int OpenHistoryWindows(QWidget* owner, const std::string& folder, std::span<const RowRange> rows);

}  // namespace hw
