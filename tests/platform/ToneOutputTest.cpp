// The alarm tone keeps its length whether or not the machine has a sound device, so
// the sound worker's timing does not depend on the hardware.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ToneOutput.h"

namespace hw {
namespace {

TEST(AlsaToneOutput, ToneTakesItsDurationWithOrWithoutADevice) {
  AlsaToneOutput tone;
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    tone.Beep(3000, 60);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
  }
}

}  // namespace
}  // namespace hw
