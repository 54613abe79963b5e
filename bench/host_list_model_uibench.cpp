// The host list window at its full size of 65535 hosts, offscreen: reset and first
// show, one reply for every host (a second of replies at 1000 ms intervals) and the
// model's own cost per reply, a sort with half of the rows selected (once from one
// block, once from the scattered selection a sort leaves), and the delete of 32767
// scattered selected rows. Prints the time of each step; each must stay well under a
// second or two on a desktop.
#include <arpa/inet.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/HostRecord.h"
#include "core/Settings.h"
#include "probe/HostMonitor.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListView.h"

namespace {

using namespace hw;

void FillTable() {
  for (uint32_t i = 0; i < kHostCapacity; ++i) {
    HostRecord* h = AppendHost();
    // Scrambled values, so that no column starts sorted.
    const uint32_t k = (i * 2654435761u) >> 8;
    h->name = "host " + std::to_string(k % 100000);
    h->SetHostName("h" + std::to_string(k % 977) + ".example.net");
    h->ipAddress = htonl(0x0A000000u + (k & 0xFFFF));
    h->sentCount = k % 5000;
    h->recvCount = k % 4000;
  }
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

void Paint(HostListView& view) {
  QApplication::processEvents();
  view.viewport()->repaint();
}

// Selected hosts by slot, to check that a sort keeps exactly the same ones selected.
std::vector<bool> SelectedSlots(const HostListView& view) {
  std::vector<bool> marked(kHostCapacity, false);
  for (const RowRange& r : view.SelectedRanges()) {
    for (uint32_t row = r.first; row <= r.last; ++row) marked[RowToSlot[row]] = true;
  }
  return marked;
}

void SelectBlock(HostListView& view, int first, int last) {
  QAbstractItemModel* m = view.model();
  view.selectionModel()->select(QItemSelection(m->index(first, 0), m->index(last, 0)),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  QApplication app(argc, argv);

  CreateGroup(kHostCapacity);
  currentSettings = std::make_unique<Settings>();
  FillTable();

  HostListModel model;
  HostMonitor monitor(0, &model, nullptr);
  model.SetMonitor(&monitor);
  HostListView view(&model);
  view.resize(1400, 900);

  QElapsedTimer t;
  t.start();
  model.ReloadRows();  // every host listed and UpdateHostState on each
  const double reload = Ms(t);
  view.show();
  Paint(view);
  const double shown = Ms(t);
  std::printf("%-44s %d\n", "rows", model.rowCount());
  std::printf("%-44s %8.1f ms\n", "reset (ReloadRows, UpdateHostState on each)", reload);
  std::printf("%-44s %8.1f ms\n", "reset and first show", shown);

  // A reply for every host, as the receiver leaves them, then message 1032 for each.
  for (uint32_t r = 0; r < RowCount; ++r) {
    HostRecord* h = HostAtRow(r);
    h->sentCount.fetch_add(1);
    h->recvCount.fetch_add(1);
    h->pendingSince.store(1000);
    h->replyTick.store(1000 + r % 300);
    h->replyTtl.store(static_cast<uint8_t>(r % 128));
    h->probeResult.store(kProbeReply);
  }
  t.restart();
  for (uint32_t r = 0; r < RowCount; ++r) monitor.OnPingReply(0, static_cast<LPARAM>(RowToSlot[r]));
  const double replies = Ms(t);
  Paint(view);
  std::printf("%-44s %8.1f ms (%.1f ms with the repaint)\n", "refresh of every row (65535 replies)", replies, Ms(t));

  // The model's own part of a reply: the row refresh the monitor asks for, every row
  // once in slot order (as a second of replies comes), then the timer's work of
  // telling the views and the repaint that follows.
  t.restart();
  for (uint32_t r = 0; r < RowCount; ++r) model.RefreshRow(static_cast<int>(r));
  const double refreshCalls = Ms(t);
  t.restart();
  model.FlushRefreshes();
  view.viewport()->repaint();
  const double told = Ms(t);
  std::printf("%-44s %8.1f ns per reply\n", "RefreshRow of every row, 65535 calls", refreshCalls * 1e6 / RowCount);
  std::printf("%-44s %8.1f ms\n", "then the views told, and the repaint", told);

  // Half of the rows selected as one block, then sorted: the selection scatters.
  SelectBlock(view, 0, 32767);
  std::vector<bool> before = SelectedSlots(view);
  t.restart();
  view.hostModel()->SortByColumn(HostListModel::kAddress);
  Paint(view);
  const double sortBlock = Ms(t);
  bool same = SelectedSlots(view) == before;
  const size_t scatteredRanges = view.SelectedRanges().size();
  t.restart();
  view.hostModel()->SortByColumn(HostListModel::kRtt);
  Paint(view);
  const double sortScattered = Ms(t);
  same = same && SelectedSlots(view) == before;
  t.restart();
  const size_t rangesAfter = view.SelectedRanges().size();
  const double readRanges = Ms(t);
  const std::string scattered = "sort, half selected in " + std::to_string(scatteredRanges) + " ranges";
  const std::string reading = "reading a selection of " + std::to_string(rangesAfter) + " ranges";
  std::printf("%-44s %8.1f ms\n", "sort, half selected in one block", sortBlock);
  std::printf("%-44s %8.1f ms\n", scattered.c_str(), sortScattered);
  std::printf("%-44s %s\n", "the same hosts stay selected", same ? "yes" : "NO");
  std::printf("%-44s %8.1f ms\n", reading.c_str(), readRanges);

  // 32767 scattered selected rows deleted.
  SelectBlock(view, 0, 32766);
  view.hostModel()->SortByColumn(HostListModel::kDescription);
  const size_t deleteRanges = view.SelectedRanges().size();
  t.restart();
  view.DeleteSelected();
  Paint(view);
  const double deleted = Ms(t);
  bool consistent = model.rowCount() == static_cast<int>(RowCount) && RowCount == kHostCapacity - 32767u;
  for (uint32_t r = 0; consistent && r < RowCount; ++r) {
    consistent = HostAtRow(r) != nullptr && HostAtRow(r)->row == static_cast<int32_t>(r);
  }
  const std::string deleting = "delete of 32767 selected in " + std::to_string(deleteRanges) + " ranges";
  std::printf("%-44s %8.1f ms\n", deleting.c_str(), deleted);
  std::printf("%-44s %d, consistent: %s\n", "rows left", model.rowCount(), consistent ? "yes" : "NO");

  DestroyGroups();
  return same && consistent ? 0 : 1;
}
