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

}  // namespace hw
