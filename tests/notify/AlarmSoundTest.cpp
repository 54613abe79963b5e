// The alarm as it is heard: played through ALSA into the file plugin of an ALSA
// configuration of the test's own (a private HOME with its .asoundrc, a null device
// behind it), then the samples are read back: 3000 Hz then 2000 Hz, half a second each,
// as many cycles as asked, and silence after Stop Sound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "notify/SoundWorker.h"
#include "platform/ToneOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

using namespace std::chrono_literals;
constexpr size_t kRate = 48000;
constexpr size_t kToneFrames = kRate * kAlarmToneMs / 1000;

struct Running {
  explicit Running(CSoundWorker& w) : worker(w) { worker.Resume(); }
  ~Running() {
    worker.Stop();
    worker.Join();
  }
  CSoundWorker& worker;
};

class AlarmSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.path.empty());
    raw_ = home_ / "alarm.raw";
    test::WriteFile(home_ / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + raw_ +
                                             "\"\n  format \"raw\"\n}\n");
    // ALSA reads ~/.asoundrc (and $XDG_CONFIG_HOME/alsa/asoundrc) when it first loads
    // its configuration, which this process has not done yet.
    setenv("HOME", home_.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.path.c_str(), 1);
  }
  std::vector<int16_t> Samples() const {
    std::ifstream in(raw_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] =
          static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
  }
  // The frequency of one tone's frames, from its upward zero crossings.
  static double Frequency(const std::vector<int16_t>& s, size_t first, size_t count) {
    size_t crossings = 0;
    for (size_t i = first + 1; i < first + count; ++i)
      if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    return crossings * static_cast<double>(kRate) / count;
  }
  static double Loudness(const std::vector<int16_t>& s, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) sum += std::abs(static_cast<double>(s[i]));
    return sum / count;
  }

  test::TempDir home_;
  std::string raw_;
};

TEST_F(AlarmSoundTest, TwoCyclesSoundHighThenLowForHalfASecondEach) {
  AlsaToneOutput tone;
  std::string noDevice;
  tone.SetNoDeviceReport([&](const std::string& why) { noDevice = why; });
  CSoundWorker sound(tone);
  {
    Running run(sound);
    ASSERT_EQ(sound.PushSound(nullptr, 2), kPushQueued);
    ASSERT_TRUE(test::Eventually([&] { return sound.Sounding(); }, 10s));
    ASSERT_TRUE(test::Eventually([&] { return !sound.Sounding(); }, 30s));
  }
  EXPECT_EQ(noDevice, "");
  std::vector<int16_t> s = Samples();
  ASSERT_EQ(s.size(), 4 * kToneFrames) << "frames played";
  const double expected[] = {kAlarmHighHz, kAlarmLowHz, kAlarmHighHz, kAlarmLowHz};
  for (size_t t = 0; t < 4; ++t) {
    EXPECT_NEAR(Frequency(s, t * kToneFrames, kToneFrames), expected[t], 10) << "tone " << t;
    EXPECT_GT(Loudness(s, t * kToneFrames, kToneFrames), 5000) << "tone " << t;
  }
}

TEST_F(AlarmSoundTest, StopSoundEndsAnAlarmUntilStoppedAndNothingSoundsAfter) {
  AlsaToneOutput tone;
  CSoundWorker sound(tone);
  Running run(sound);
  ASSERT_EQ(sound.PushSound(nullptr, 0), kPushQueued);  // until stopped
  ASSERT_TRUE(test::Eventually([&] { return Samples().size() >= 2 * kToneFrames; }, 30s));
  sound.StopSound();
  ASSERT_TRUE(test::Eventually([&] { return !sound.Sounding(); }, 30s));
  size_t played = Samples().size();
  // It ends after its current cycle: whole cycles only.
  EXPECT_EQ(played % (2 * kToneFrames), 0u) << played;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Samples().size(), played) << "samples written after Stop Sound";
}

TEST_F(AlarmSoundTest, WithoutASoundDeviceTheReportSaysSoOnceAndTheToneKeepsItsLength) {
  // A default device that cannot be opened: a hardware card that does not exist.
  test::WriteFile(home_ / ".asoundrc", "pcm.!default {\n  type hw\n  card 57\n}\n");
  AlsaToneOutput tone;
  int reports = 0;
  std::string why;
  tone.SetNoDeviceReport([&](const std::string& text) {
    ++reports;
    why = text;
  });
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    tone.Beep(3000, 60);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(why.rfind("no sound device: ", 0), 0u) << why;
  EXPECT_NE(why.find("; alarms are not heard"), std::string::npos) << why;
}

}  // namespace
}  // namespace hw
