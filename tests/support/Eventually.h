#pragma once
// Waiting for what another thread or process does, with a generous limit that only a
// broken program reaches; a slow machine only makes the wait longer.
#include <chrono>
#include <thread>

namespace hw::test {

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace hw::test
