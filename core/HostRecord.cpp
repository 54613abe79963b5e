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

namespace hw {

Ip6Address HostRecord::Ipv6Address() const {
  // The words are read with acquire, so the guard's second load cannot come before
  // them: a reader that saw any word of a write in progress sees the guard moved.
  for (;;) {
    uint32_t before = ip6Guard_.load(std::memory_order_acquire);
    uint64_t high = ip6Words_[0].load(std::memory_order_acquire);
    uint64_t low = ip6Words_[1].load(std::memory_order_acquire);
    if ((before & 1) == 0 && ip6Guard_.load(std::memory_order_acquire) == before) {
      return Ip6Address::FromHalves(high, low);
    }
  }
}

void HostRecord::SetIpv6Address(const Ip6Address& address) {
  uint32_t guard = ip6Guard_.load(std::memory_order_relaxed);
  // Two writers (the window thread, the name resolver) take turns. The exchange to odd
  // comes before the words' stores, which come before the guard is even again.
  while ((guard & 1) != 0 || !ip6Guard_.compare_exchange_weak(guard, guard + 1, std::memory_order_acq_rel)) {
    guard = ip6Guard_.load(std::memory_order_relaxed);
  }
  ip6Words_[0].store(address.High(), std::memory_order_release);
  ip6Words_[1].store(address.Low(), std::memory_order_release);
  ip6Guard_.store(guard + 2, std::memory_order_release);
}

}  // namespace hw
