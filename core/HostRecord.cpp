#include "core/HostRecord.h"

#include "platform/RandomStream.h"

namespace hw {

HostRecord::HostRecord() {
  // The first request's bytes until the probe worker draws its own for every send.
  uint8_t random[8];
  SystemRandom(random, sizeof random);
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

bool HostRecord::HostNameIs(std::string_view name) const {
  std::lock_guard lock(textLock_);
  return hostName_ == name;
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
