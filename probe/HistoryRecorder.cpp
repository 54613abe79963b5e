/*
 * Keeps one process-wide, unowned recorder pointer, null until a recorder is set.
 */
#include "probe/HistoryRecorder.h"

namespace hw {
namespace {
HistoryRecorder* recorder = nullptr;
}  // namespace

void SetHistoryRecorder(HistoryRecorder* r) { recorder = r; }
HistoryRecorder* CurrentHistoryRecorder() { return recorder; }

}  // namespace hw
