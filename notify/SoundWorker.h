#pragma once
// The alarm: beep cycles of 3000 Hz then 2000 Hz, half a second each, on a thread of
// its own so that an alarm never holds up the window thread or another action.
#include <atomic>
#include <cstdint>

#include "core/WorkerThread.h"
#include "notify/ActionQueue.h"
#include "platform/MessageTarget.h"

namespace hw {

class ToneOutput;

struct SoundRequest {
  MessageTarget* doneWindow = nullptr;  // kept, never told: the sound worker posts nothing
  int32_t beepCount = 0;                // cycles of one second; 0: until stopped
};

inline constexpr uint32_t kAlarmHighHz = 3000;
inline constexpr uint32_t kAlarmLowHz = 2000;
inline constexpr uint32_t kAlarmToneMs = 500;

class CSoundWorker : public CMessageWorker {
 public:
  // tone must outlive the worker's thread.
  explicit CSoundWorker(ToneOutput& tone) : tone_(tone) {}

  // A kPushQueued or kPushQueueFull.
  virtual int PushSound(MessageTarget* doneWindow, int32_t beepCount);
  // "Stop Sound": ends a sounding alarm after its current cycle and drops the requests
  // waiting. Has no effect on an alarm that starts later.
  void StopSound() { stopSound.store(true); }
  // True while an alarm is being played.
  bool Sounding() const { return sounding_.load(); }

  void Work() override;

  std::atomic<bool> stopSound{false};
  ActionQueue<SoundRequest, 16> queue;

 private:
  ToneOutput& tone_;
  std::atomic<bool> sounding_{false};
};

}  // namespace hw
