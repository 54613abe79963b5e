// The alarm tone keeps its length whether or not the machine has a sound device, so
// the sound worker's timing does not depend on the hardware.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "platform/ToneOutput.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

TEST(AlsaToneOutput, ToneTakesItsDurationWithOrWithoutADevice) {
  // ALSA's null device, from an ALSA configuration of the test's own: no sound card of
  // the machine is touched.
  test::TempDir home;
  test::WriteFile(home / ".asoundrc", "pcm.!default {\n  type null\n}\n");
  setenv("HOME", home.path.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
  AlsaToneOutput tone;
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    tone.Beep(3000, 60);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
  }
}

}  // namespace
}  // namespace hw
