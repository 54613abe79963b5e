#include "platform/ToneOutput.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace hw {

namespace {

constexpr unsigned kRate = 48000;
constexpr uint32_t kRetryMs = 60000;
constexpr double kAmplitude = 0.4 * 32767;

snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

// ALSA prints its errors on standard error (8 lines an alarm on a machine without a
// sound card); the program says once what is wrong instead.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AlsaToneOutput::AlsaToneOutput() { snd_lib_error_set_handler(QuietAlsaError); }

AlsaToneOutput::~AlsaToneOutput() { Close(); }

void AlsaToneOutput::Close() {
  if (pcm_ != nullptr) snd_pcm_close(Pcm(pcm_));
  pcm_ = nullptr;
}

bool AlsaToneOutput::EnsureOpen() {
  if (pcm_ != nullptr) return true;
  Tick now = GetTickCount();
  if (triedOnce_ && TickElapsed(lastTry_, now) < kRetryMs) return false;
  triedOnce_ = true;
  lastTry_ = now;
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
  // Mono 16-bit at 48 kHz with ALSA's resampling: every device takes it.
  if (rc >= 0) rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 100000);
  if (rc < 0) {
    if (pcm != nullptr) snd_pcm_close(pcm);
    if (!reported_ && noDeviceReport_) {
      noDeviceReport_(std::string("no sound device: ") + snd_strerror(rc) + "; alarms are not heard");
    }
    reported_ = true;
    return false;
  }
  pcm_ = pcm;
  return true;
}

void AlsaToneOutput::Beep(uint32_t hz, uint32_t ms) {
  Tick start = GetTickCount();
  if (ms != 0 && EnsureOpen()) {
    size_t frames = static_cast<size_t>(kRate) * ms / 1000;
    std::vector<int16_t> samples(frames);
    double step = 2 * std::numbers::pi * hz / kRate;
    for (size_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(kAmplitude * std::sin(step * i));
    snd_pcm_t* pcm = Pcm(pcm_);
    bool failed = snd_pcm_prepare(pcm) < 0;
    size_t done = 0;
    while (!failed && done < frames) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, frames - done);
      if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0 ? -1 : 0;
      if (n < 0)
        failed = true;
      else
        done += static_cast<size_t>(n);
    }
    // Drain blocks until the device has played the tone: the tone's length is the wait.
    if (!failed && snd_pcm_drain(pcm) < 0) failed = true;
    if (failed) Close();  // a lost device is tried again later
  }
  uint32_t spent = TickElapsed(start, GetTickCount());
  if (spent < ms) SleepMs(ms - spent);
}

void SilentToneOutput::Beep(uint32_t, uint32_t ms) { SleepMs(ms); }

}  // namespace hw
