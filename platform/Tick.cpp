/*
 * Supplies a wrapping millisecond tick and a nanosecond stamp, either from the system clocks or
 * from values moved by hand. The frozen flag switches both at once. While the clock runs, offset
 * shifts the tick but not the stamp. Writers store the values first and change the flag last with
 * release order, so a reader that sees the new flag also sees the values belonging to it.
 */
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace hw {
namespace {

std::atomic<bool> frozen{false};
std::atomic<Tick> frozenValue{0};
std::atomic<uint32_t> offset{0};
// The frozen stamp in ns: it follows every move of the frozen tick by the tick's signed
// distance, so stamps stay in order across the tick's wrap.
std::atomic<int64_t> frozenNs{0};

Tick MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<Tick>(ms);
}

}  // namespace

Tick GetTickCount() {
  if (frozen.load(std::memory_order_acquire)) return frozenValue.load(std::memory_order_acquire);
  return MonotonicMs() + offset.load(std::memory_order_relaxed);
}

int64_t StampNs() {
  if (frozen.load(std::memory_order_acquire)) return frozenNs.load(std::memory_order_acquire);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void TickClock::AdvanceNs(uint64_t ns) {
  int64_t before = frozenNs.fetch_add(static_cast<int64_t>(ns), std::memory_order_acq_rel);
  // The part below a millisecond carries over: from 5,700,000 ns, adding 600,000 gives 1,300,000 /
  // 1,000,000 = 1, so the tick moves by one and 300,000 ns remain for the next call.
  int64_t wholeMs = (before % 1000000 + static_cast<int64_t>(ns)) / 1000000;
  frozenValue.fetch_add(static_cast<Tick>(wholeMs), std::memory_order_acq_rel);
}

void TickClock::Freeze(Tick value) {
  int64_t ns = frozenNs.load(std::memory_order_acquire);
  if (frozen.load(std::memory_order_acquire)) {
    // The signed difference survives the wrap: from 0xFFFFFFFE to 3 is +5, so the stamp rises by 5
    // ms instead of falling by 49 days.
    int32_t moved = static_cast<int32_t>(value - frozenValue.load(std::memory_order_acquire));
    ns = ns - ns % 1000000 + static_cast<int64_t>(moved) * 1000000;
  } else {
    ns = static_cast<int64_t>(value) * 1000000;
  }
  frozenNs.store(ns, std::memory_order_release);
  frozenValue.store(value, std::memory_order_release);
  frozen.store(true, std::memory_order_release);
}

void TickClock::Advance(uint32_t ms) {
  frozenNs.fetch_add(static_cast<int64_t>(ms) * 1000000, std::memory_order_acq_rel);
  frozenValue.fetch_add(ms, std::memory_order_acq_rel);
}

void TickClock::RunFrom(Tick value) {
  // Unsigned wrap makes a backward shift work: at 1000 ms, a value of 100 stores 2^32 - 900, and
  // adding 1000 again yields 100.
  offset.store(value - MonotonicMs(), std::memory_order_relaxed);
  frozen.store(false, std::memory_order_release);
}

void TickClock::UseSystem() {
  offset.store(0, std::memory_order_relaxed);
  frozen.store(false, std::memory_order_release);
}

bool TickClock::IsFrozen() { return frozen.load(std::memory_order_acquire); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace hw
