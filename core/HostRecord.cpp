#include "core/HostRecord.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace hw {
namespace {

// The 8 random signature bytes are all that keeps a stranger from answering a request
// in the host's place, so they come from the kernel's generator: different for every
// host and every process, and not to be guessed from the time or the process id.
void FillRandom(uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == size) return;
  // A kernel without getrandom: the library's device-backed source.
  try {
    std::random_device device;
    for (; done < size; ++done) bytes[done] = static_cast<uint8_t>(device());
  } catch (const std::exception&) {
  }
}

}  // namespace

HostRecord::HostRecord() {
  uint8_t random[8];
  FillRandom(random, sizeof random);
  for (size_t i = 4; i < signature.size(); ++i) signature[i].store(random[i - 4], std::memory_order_relaxed);
}

std::string HostRecord::HostName() const {
  std::lock_guard lock(textLock_);
  return hostName_;
}

void HostRecord::SetHostName(std::string value) {
  std::lock_guard lock(textLock_);
  hostName_ = std::move(value);
}

int HostRecord::CompareHostName(const HostRecord& other) const {
  if (this == &other) return 0;
  // Only the window thread compares, and the other threads take one lock at a time,
  // so holding both cannot deadlock.
  std::scoped_lock lock(textLock_, other.textLock_);
  int c = hostName_.compare(other.hostName_);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace hw
