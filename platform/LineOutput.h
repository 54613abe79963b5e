#pragma once
// Lines for a descriptor that another program reads (a terminal, a pipe into logger).
// A writer thread of its own takes them there, so that a reader that stops reading (a
// terminal paused with Ctrl+S, a stuck pipe) never holds up the caller: Write only
// copies the line into a bounded buffer. A line that finds the buffer full is dropped
// and counted; once there is room again, a line says how many were lost.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hw {

class LineOutput {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 20;

  // fd stays open and belongs to the caller (standard output, standard error).
  explicit LineOutput(int fd, size_t capacity = kDefaultCapacity);
  // Finish with a short bound (half a second); a writer still stuck in the descriptor
  // is left behind, since nothing can take it out of its write.
  ~LineOutput();
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Queues text and a line feed. Never waits for the reader; thread-safe.
  void Write(const std::string& text);
  // Waits up to ms for everything queued to be written; true when it was.
  bool Finish(uint32_t ms);
  // Lines dropped so far because the buffer was full or the reader had gone.
  uint64_t Dropped() const;

 private:
  struct State;
  // The writer thread's loop; the state lives as long as either side holds it.
  static void RunWriter(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace hw
