#pragma once
// The alarm tone: what Beep(hz, ms) is to the sound worker. A tone blocks its caller
// for its whole duration, whether or not a sound device exists, so the alarm's rhythm
// (one cycle per second) holds on every host.
#include <cstdint>

#include "platform/Tick.h"

namespace hw {

class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  // Sounds a sine tone of hz for ms milliseconds and returns when it has ended.
  virtual void Beep(uint32_t hz, uint32_t ms) = 0;
};

// A tone generated into ALSA's default playback device. Without a usable device it
// waits ms instead, and tries the device again at most once a minute. One thread only
// (the sound worker) may use an object.
class AlsaToneOutput : public ToneOutput {
 public:
  AlsaToneOutput();
  ~AlsaToneOutput() override;
  AlsaToneOutput(const AlsaToneOutput&) = delete;
  AlsaToneOutput& operator=(const AlsaToneOutput&) = delete;

  void Beep(uint32_t hz, uint32_t ms) override;

 private:
  bool EnsureOpen();
  void Close();

  void* pcm_ = nullptr;  // snd_pcm_t*, kept out of this header
  bool triedOnce_ = false;
  Tick lastTry_ = 0;
};

// Waits ms and makes no sound: headless hosts and runs that must stay quiet.
class SilentToneOutput : public ToneOutput {
 public:
  void Beep(uint32_t hz, uint32_t ms) override;
};

}  // namespace hw
