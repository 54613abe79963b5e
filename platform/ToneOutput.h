#pragma once
// The alarm tone: what Beep(hz, ms) is to the sound worker. A tone blocks its caller
// for its whole duration, whether or not a sound device exists, so the alarm's rhythm
// (one cycle per second) holds on every host.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Tick.h"

namespace hw {

class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  // Sounds a sine tone of hz for ms milliseconds and returns when it has ended.
  virtual void Beep(uint32_t hz, uint32_t ms) = 0;
};

// A tone generated into ALSA's default playback device. Without a usable device it
// waits ms instead, and tries the device again at most once a minute. ALSA's own
// messages never reach the terminal: the first time no device can be opened, the
// report (if set) is told once why, and stays quiet after. One thread only (the sound
// worker) may use an object.
class AlsaToneOutput : public ToneOutput {
 public:
  AlsaToneOutput();
  ~AlsaToneOutput() override;
  AlsaToneOutput(const AlsaToneOutput&) = delete;
  AlsaToneOutput& operator=(const AlsaToneOutput&) = delete;

  void Beep(uint32_t hz, uint32_t ms) override;

  // Called on the sound worker's thread with "no sound device: REASON; alarms are not
  // heard", once per object. Set before the first Beep.
  void SetNoDeviceReport(std::function<void(const std::string&)> report) { noDeviceReport_ = std::move(report); }

 private:
  bool EnsureOpen();
  void Close();

  void* pcm_ = nullptr;  // snd_pcm_t*, kept out of this header
  bool triedOnce_ = false;
  Tick lastTry_ = 0;
  bool reported_ = false;
  std::function<void(const std::string&)> noDeviceReport_;
};

// Waits ms and makes no sound: headless hosts and runs that must stay quiet.
class SilentToneOutput : public ToneOutput {
 public:
  void Beep(uint32_t hz, uint32_t ms) override;
};

}  // namespace hw
