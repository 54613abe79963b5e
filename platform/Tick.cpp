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

void TickClock::Freeze(Tick value) {
  frozenValue.store(value, std::memory_order_release);
  frozen.store(true, std::memory_order_release);
}

void TickClock::Advance(uint32_t ms) { frozenValue.fetch_add(ms, std::memory_order_acq_rel); }

void TickClock::RunFrom(Tick value) {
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
