#pragma once
// Where the reply accounting tells the round-trip history of each accepted reply. The
// history (engine/) implements it; with none set the accounting tells nothing.
#include <cstdint>

#include "core/HostRecord.h"
#include "platform/Tick.h"

namespace hw {

class HistoryRecorder {
 public:
  virtual ~HistoryRecorder() = default;
  // An echo reply of host, accepted by the accounting, back after rttMicros µs. slot:
  // the host's slot in its group, by which a recorder may find its own record of the
  // host quickly (it checks that the record is that host's). Runs on the window thread
  // for every reply, so it must be cheap.
  virtual void Reply(const HostRecord& host, uint32_t slot, uint32_t rttMicros) = 0;
};

// The recorder the accounting tells; null: none. Set and read on the window thread.
void SetHistoryRecorder(HistoryRecorder* recorder);
HistoryRecorder* CurrentHistoryRecorder();

}  // namespace hw
