#include <gtest/gtest.h>

#include "platform/Tick.h"

namespace hw {
namespace {

class TickTest : public ::testing::Test {
 protected:
  void TearDown() override { TickClock::UseSystem(); }
};

TEST_F(TickTest, FrozenClockAdvancesAcrossTheWrap) {
  TickClock::Freeze(0xFFFFFF00u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  TickClock::Advance(0x200);
  EXPECT_EQ(GetTickCount(), 0x100u);
  EXPECT_EQ(TickElapsed(0xFFFFFF00u, GetTickCount()), 0x200u);
}

TEST_F(TickTest, RunningClockStartsWhereItWasSetAndKeepsRunning) {
  TickClock::RunFrom(0xFFFFFFF0u);
  Tick a = GetTickCount();
  SleepMs(40);
  Tick b = GetTickCount();
  EXPECT_GE(TickElapsed(0xFFFFFFF0u, a), 0u);
  EXPECT_LT(TickElapsed(0xFFFFFFF0u, a), 1000u);
  EXPECT_GE(TickElapsed(a, b), 30u);
}

TEST_F(TickTest, DeadlinesCompareWithWrappingArithmetic) {
  struct Case {
    Tick now, deadline;
    bool before;
  } cases[] = {
      {100, 200, true},
      {200, 100, false},
      {150, 150, false},
      {0xFFFFFF00u, 0x00000100u, true},   // deadline past the wrap is still ahead
      {0x00000100u, 0xFFFFFF00u, false},  // and one before the wrap is behind
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TickBefore(c.now, c.deadline), c.before) << c.now << " vs " << c.deadline;
  }
}

// The frozen stamp follows the frozen tick to the nanosecond and stays in order across
// the tick's wrap.
TEST_F(TickTest, FrozenStampFollowsTheTickAcrossTheWrap) {
  TickClock::Freeze(0xFFFFFFFFu);
  const int64_t start = StampNs();
  TickClock::AdvanceNs(400000);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
  EXPECT_EQ(StampNs() - start, 400000);
  TickClock::AdvanceNs(700000);  // 1.1 ms in all: the tick wraps to 0
  EXPECT_EQ(GetTickCount(), 0u);
  EXPECT_EQ(StampNs() - start, 1100000);
  TickClock::Advance(5);
  EXPECT_EQ(StampNs() - start, 6100000);
  TickClock::Freeze(10);  // whole ms again, 11 ticks after the start
  EXPECT_EQ(StampNs() - start, 11000000);
}

}  // namespace
}  // namespace hw
