#include "notify/SoundWorker.h"

#include "platform/ToneOutput.h"

namespace hw {

int CSoundWorker::PushSound(MessageTarget* doneWindow, int32_t beepCount) {
  int rc = queue.Push([&](SoundRequest& r) {
    r.doneWindow = doneWindow;
    r.beepCount = beepCount;
  });
  if (rc == kPushQueued) Wake();
  return rc;
}

void CSoundWorker::Work() {
  // A Stop Sound given while nothing sounded must not silence this alarm.
  stopSound.store(false);
  if (stopRequested.load()) return;
  sounding_.store(true);
  bool untilStopped = false;
  int64_t remaining = 0;
  for (;;) {
    // One request per cycle: requests that arrive while the alarm sounds join it.
    if (!queue.Empty()) {
      int32_t count = queue.Front().beepCount;
      if (count == 0) {
        untilStopped = true;
      } else if (!untilStopped && count > 0) {
        // A negative count would make the countdown never reach 0; it adds nothing.
        remaining += count;
      }
      queue.Advance();
    }
    if (!untilStopped && remaining <= 0) break;
    if (stopSound.load()) {
      queue.DropAll();
      break;
    }
    tone_.Beep(kAlarmHighHz, kAlarmToneMs);
    tone_.Beep(kAlarmLowHz, kAlarmToneMs);
    --remaining;
    if (stopRequested.load()) break;
  }
  sounding_.store(false);
}

}  // namespace hw
