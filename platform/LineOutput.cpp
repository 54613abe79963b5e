#include "platform/LineOutput.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace hw {

struct LineOutput::State {
  int fd = -1;
  size_t capacity = 0;
  std::mutex lock;
  std::condition_variable wake;     // lines to write, or stop
  std::condition_variable drained;  // the writer finished a batch
  std::string pending;              // lines not yet taken by the writer
  bool writing = false;             // the writer has a batch in the descriptor
  bool stop = false;
  bool finished = false;  // the writer thread has ended
  bool broken = false;    // the reader has gone (EPIPE) or the descriptor failed
  bool stuck = false;     // a Finish ran out of time: the reader takes nothing
  uint64_t dropped = 0;
  uint64_t reported = 0;  // dropped lines a notice has told of
  std::thread writer;
};

namespace {

// Writes all of text, waiting for the reader as long as it takes; false when the
// descriptor fails for good (the reader has gone).
bool WriteOut(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the descriptor non-blocking: wait for room the same way.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

LineOutput::LineOutput(int fd, size_t capacity) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->capacity = capacity;
  try {
    std::shared_ptr<State> s = state_;
    state_->writer = std::thread([s] { RunWriter(s); });
  } catch (const std::system_error&) {
    // No thread to be had: every line is dropped and counted rather than written on
    // the caller's thread, which must never wait for the reader.
    std::lock_guard guard(state_->lock);
    state_->broken = true;
    state_->finished = true;
  }
}

LineOutput::~LineOutput() {
  bool stuck;
  {
    std::lock_guard guard(state_->lock);
    stuck = state_->stuck;
  }
  // A reader that took nothing within an earlier Finish is not waited for again.
  if (!stuck) Finish(500);
  std::unique_lock guard(state_->lock);
  state_->stop = true;
  state_->wake.notify_all();
  bool ended = state_->drained.wait_for(guard, std::chrono::milliseconds(100), [&] { return state_->finished; });
  guard.unlock();
  if (!state_->writer.joinable()) return;
  // A writer stuck in the descriptor keeps the state alive through its own reference.
  if (ended) {
    state_->writer.join();
  } else {
    state_->writer.detach();
  }
}

void LineOutput::Write(const std::string& text) {
  State& s = *state_;
  std::lock_guard guard(s.lock);
  if (s.broken || s.stop) {
    ++s.dropped;
    return;
  }
  std::string notice;
  if (s.dropped > s.reported) {
    const uint64_t lost = s.dropped - s.reported;
    notice = "hostwarden: " + std::to_string(lost) + (lost == 1 ? " line" : " lines") +
             " of output dropped: nothing read them in time\n";
  }
  if (s.pending.size() + notice.size() + text.size() + 1 > s.capacity) {
    ++s.dropped;
    return;
  }
  s.pending += notice;
  s.reported = s.dropped;
  s.pending += text;
  s.pending += '\n';
  s.wake.notify_one();
}

bool LineOutput::Finish(uint32_t ms) {
  State& s = *state_;
  std::unique_lock guard(s.lock);
  const bool done = s.drained.wait_for(guard, std::chrono::milliseconds(ms),
                                       [&] { return s.broken || (s.pending.empty() && !s.writing); });
  s.stuck = !done;
  return done && !s.broken;
}

uint64_t LineOutput::Dropped() const {
  std::lock_guard guard(state_->lock);
  return state_->dropped;
}

void LineOutput::RunWriter(const std::shared_ptr<State>& state) {
  // Signals are for the program's other threads. A reader that went away then shows as
  // EPIPE here instead of a SIGPIPE that ends the process.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  State& s = *state;
  std::string batch;
  std::unique_lock guard(s.lock);
  for (;;) {
    s.wake.wait(guard, [&] { return s.stop || !s.pending.empty(); });
    if (s.pending.empty()) break;  // stopped, and everything went out
    batch.clear();
    batch.swap(s.pending);
    s.writing = true;
    guard.unlock();
    const bool ok = WriteOut(s.fd, batch);
    guard.lock();
    s.writing = false;
    if (!ok) {
      // The reader has gone: what was in flight and whatever comes is lost.
      s.broken = true;
      s.dropped += static_cast<uint64_t>(std::count(batch.begin(), batch.end(), '\n'));
      s.dropped += static_cast<uint64_t>(std::count(s.pending.begin(), s.pending.end(), '\n'));
      s.pending.clear();
    }
    s.drained.notify_all();
    if (s.broken) break;
  }
  s.finished = true;
  s.drained.notify_all();
}

}  // namespace hw
