#pragma once
// The bounded ring of one action worker. The window thread pushes (under the lock, which
// only pushes take); the worker alone carries entries out and advances the tail. One
// slot always stays free, so a ring of N slots holds at most N - 1 waiting entries.
//
// A push writes the slot completely before it publishes the new head, and the worker
// publishes the new tail only after it has finished with its entry; so the worker never
// sees a half-written entry and a push never overwrites the entry being carried out.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace hw {

// Push results.
enum ActionPushResult : int {
  kPushQueued = 0,
  kPushQueueFull = -1,  // nothing was stored
};

template <typename Entry, int32_t N>
class ActionQueue {
 public:
  static constexpr int32_t kSlots = N;

  // The slots are made once, at full size, and reused; their strings keep their
  // buffers, so a push of similar texts does not allocate.
  ActionQueue() : slots_(std::make_unique<std::array<Entry, N>>()) {}

  // Window thread: fill(entry) stores the request into the slot at head.
  template <typename Fill>
  int Push(Fill&& fill) {
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t h = head_.load(std::memory_order_relaxed);
    if ((h + 1) % N == tail_.load(std::memory_order_acquire)) return kPushQueueFull;
    fill((*slots_)[h]);
    head_.store((h + 1) % N, std::memory_order_release);
    return kPushQueued;
  }

  // Worker side.
  bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed); }
  Entry& Front() { return (*slots_)[tail_.load(std::memory_order_relaxed)]; }
  // Done with the front entry: returns the new tail.
  int32_t Advance() {
    const int32_t t = (tail_.load(std::memory_order_relaxed) + 1) % N;
    tail_.store(t, std::memory_order_release);
    return t;
  }
  // Drops every waiting entry.
  void DropAll() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

  // Entries waiting (or being carried out); any thread, a snapshot.
  int32_t Waiting() const {
    return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire) + N) % N;
  }
  int32_t head() const { return head_.load(std::memory_order_acquire); }
  int32_t tail() const { return tail_.load(std::memory_order_acquire); }
  // A slot as it stands; for tests and the window thread's own checks only.
  const Entry& Slot(int32_t i) const { return (*slots_)[i]; }

 private:
  std::mutex lock_;
  std::unique_ptr<std::array<Entry, N>> slots_;
  std::atomic<int32_t> head_{0};
  std::atomic<int32_t> tail_{0};
};

}  // namespace hw
