#include "core/HostRecord.h"

#include <cstdlib>

namespace hw {

HostRecord::HostRecord() {
  for (size_t i = 4; i < signature.size(); ++i) {
    signature[i].store(static_cast<uint8_t>(std::rand()), std::memory_order_relaxed);
  }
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
