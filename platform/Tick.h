#pragma once
// The millisecond tick count: unsigned 32-bit, wrapping about every 49.7 days.
// Every time in the engine is a Tick; compare ticks only through TickElapsed.
#include <cstdint>

namespace hw {

using Tick = uint32_t;

// Milliseconds of CLOCK_MONOTONIC as u32 (plus the test offset), or the value a test set.
Tick GetTickCount();

// A full-resolution stamp in nanoseconds for round trips: CLOCK_REALTIME, the clock
// the kernel stamps arriving datagrams with (SO_TIMESTAMPNS). While the test clock is
// frozen: the frozen tick in ns plus the frozen sub-millisecond part.
int64_t StampNs();

// Milliseconds from `from` to `now`, correct across the wrap as long as the true
// distance is below 2^31 ms.
inline uint32_t TickElapsed(Tick from, Tick now) { return now - from; }

// True when `deadline` lies after `now` (wrapping): `start + span` not yet reached.
inline bool TickBefore(Tick now, Tick deadline) { return static_cast<int32_t>(deadline - now) > 0; }

// The clock that GetTickCount reads. Tests may freeze it at a value (for example near
// 0xFFFFFFFF to cross the wrap) and move it by hand, or shift the running clock.
class TickClock {
 public:
  static void Freeze(Tick value);    // GetTickCount returns value until changed
  static void Advance(uint32_t ms);  // moves a frozen clock forward
  // Moves a frozen clock forward by ns: the tick follows whole milliseconds, StampNs
  // the rest. Freeze sets the sub-millisecond part to 0.
  static void AdvanceNs(uint64_t ns);
  static void RunFrom(Tick value);  // the clock runs again, starting now at value
  static void UseSystem();          // plain CLOCK_MONOTONIC milliseconds
  static bool IsFrozen();
};

// Blocks the calling thread for ms milliseconds of real time.
void SleepMs(uint32_t ms);

}  // namespace hw
