#pragma once
// Undo of the last change that can lose many hosts at one key: a delete, New
// Template, Import (and Import & Append), Suspend or Resume. It holds until the next
// change of the hosts or settings; nothing asks a question before the change.
//
// A delete keeps the rows as they were and the hosts themselves, which stay in their
// slots until a new host needs one; New Template and Import keep the whole
// configuration image in memory (never in a file: it holds the mail password);
// Suspend and Resume keep each listed host's switch.
#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/HostList.h"

namespace hw {

class HostListModel;
class ImageStore;

class UndoLastChange {
 public:
  enum Kind { kNothing, kDelete, kConfiguration, kSuspend };

  void BeforeDelete();
  // what: the command's name for the box ("New Template", "Import").
  void BeforeConfiguration(const QString& what);
  void BeforeSuspend();
  void Drop();

  Kind kind() const { return kind_; }
  // The change that Undo takes back, for the menu's prompt.
  const QString& what() const { return what_; }

  // Takes the change back and tells the model. False when it no longer can (the box
  // text is in *why); the undo is dropped either way.
  bool Undo(HostListModel& model, ImageStore& store, QString* why);

 private:
  Kind kind_ = kNothing;
  QString what_;
  RowsBefore rows_;
  std::vector<uint8_t> image_;
  std::vector<std::pair<HostRecord*, bool>> suspended_;
  uint64_t generation_ = 0;
};

}  // namespace hw
