/*
 * Keeps one snapshot of the state before a change and puts it back on request. The Before methods
 * must run ahead of the change: they drop the older snapshot, fill the member that fits and set
 * kind_, by which Undo() picks the member to read.
 */
#include "ui/UndoLastChange.h"

#include "config/ConfigImage.h"
#include "config/FileCommands.h"
#include "core/Settings.h"
#include "ui/lists/HostListModel.h"

namespace hw {

void UndoLastChange::BeforeDelete() {
  Drop();
  SaveRows(rows_);
  kind_ = kDelete;
  what_ = QStringLiteral("Delete");
}

void UndoLastChange::BeforeConfiguration(const QString& what) {
  // Dropping first matters when the write below fails: kind_ is then kNothing, and an older undo
  // is not offered for this change.
  Drop();
  image_.resize(configImage.size());
  const int64_t length = WriteConfigImage(image_.data(), image_.size());
  if (length < 0) {
    image_.clear();
    return;  // too large to keep: nothing to undo
  }
  image_.resize(static_cast<size_t>(length));
  kind_ = kConfiguration;
  what_ = what;
}

void UndoLastChange::BeforeSuspend() {
  Drop();
  suspended_.reserve(RowCount);
  ForEachListedHost([this](uint32_t, HostRecord& h) {
    suspended_.emplace_back(&h, (h.options.load(std::memory_order_relaxed) & kHostOptionSuspended) != 0);
  });
  // Undo() compares this number before it follows the raw host pointers kept above.
  generation_ = hostGroups[0] != nullptr ? hostGroups[0]->Generation() : 0;
  kind_ = kSuspend;
  what_ = QStringLiteral("Suspend/Resume");
}

void UndoLastChange::Drop() {
  kind_ = kNothing;
  what_.clear();
  rows_ = RowsBefore();
  // clear() would keep the capacity; swapping with an empty vector gives the memory back.
  std::vector<uint8_t>().swap(image_);
  std::vector<std::pair<HostRecord*, bool>>().swap(suspended_);
}

bool UndoLastChange::Undo(HostListModel& model, ImageStore& store, QString* why) {
  bool done = false;
  switch (kind_) {
    case kNothing:
      break;
    case kDelete:
      done = RestoreRows(rows_);
      if (done) model.RowsRestored();
      break;
    case kConfiguration: {
      if (!currentSettings) currentSettings = std::make_unique<Settings>();
      model.RemoveAllRows();
      done = ParseConfigImage(image_.data(), image_.size(), *currentSettings, *currentSettings, true) == kConfigOk;
      // Runs even after a failed parse, because the rows were removed above and the model has to
      // match the list again.
      model.ReloadRows();
      if (done && SaveConfigImage(store) != kConfigOk) hostsChanged = true;  // the exit tries again
      break;
    }
    case kSuspend: {
      HostGroup* g = hostGroups[0];
      done = g != nullptr && g->Generation() == generation_;
      for (const auto& [host, on] : suspended_) {
        if (!done) break;
        if (on)
          host->options.fetch_or(kHostOptionSuspended);
        else
          host->options.fetch_and(~kHostOptionSuspended);
      }
      if (done) {
        hostsChanged = true;
        model.RowsRestored();
      }
      break;
    }
  }
  if (!done && why != nullptr) *why = QStringLiteral("The last %1 can no longer be undone.").arg(what_);
  // Clears what_, so the message above has to be built first.
  Drop();
  return done;
}

}  // namespace hw
