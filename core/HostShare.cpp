/*
 * Splits the listed hosts among several instances without any exchange between them. A host is
 * reduced to a text key, the key is hashed once, and each share number is mixed into that hash to
 * give a score; the highest score owns the host. ApplyHostShares writes the outcome into the
 * hosts' flags, so it has to run again after the share settings, the list or a host's key change.
 */
#include "core/HostShare.h"

#include <algorithm>

#include "core/HostEntry.h"
#include "core/HostList.h"
#include "core/Settings.h"

namespace hw {
namespace {

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  // Bytes are taken as unsigned: a sign-extended char above 127 would hash differently where char
  // is signed, and instances would disagree.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// splitmix64's finaliser: every bit of the share number reaches every bit of the score.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

bool Number(std::string_view t, uint32_t* v) {
  // Four digits at most, so the sum below cannot overflow.
  if (t.empty() || t.size() > 4 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *v = 0;
  for (char c : t) *v = *v * 10 + static_cast<uint32_t>(c - '0');
  return true;
}

}  // namespace

bool ParseHostShare(std::string_view text, uint16_t* index, uint16_t* count, std::string* error) {
  size_t slash = text.find('/');
  uint32_t k = 0, n = 0;
  // The split is at the first slash, so "1/2/3" fails on the "2/3" left for N. The outputs are
  // written only once everything has passed.
  if (slash == std::string_view::npos || !Number(text.substr(0, slash), &k) || !Number(text.substr(slash + 1), &n) ||
      k < 1 || n < 1 || k > n || n > kMaxHostShares) {
    if (error)
      *error = "hostShare must be K/N, share K of N machines, with 1 <= K <= N <= " + std::to_string(kMaxHostShares);
    return false;
  }
  *index = static_cast<uint16_t>(k);
  *count = static_cast<uint16_t>(n);
  return true;
}

std::string HostShareText(uint16_t index, uint16_t count) {
  return std::to_string(index) + "/" + std::to_string(count);
}

uint32_t ShareOfKey(std::string_view key, uint32_t count) {
  if (count <= 1) return 1;
  const uint64_t base = Fnv1a(key);
  uint32_t best = 1;
  uint64_t bestScore = 0;
  for (uint32_t j = 1; j <= count; ++j) {
    // The score does not depend on count, so adding a share leaves the existing scores as they
    // were.
    uint64_t score = Mix(base ^ Mix(j));
    // On a tie the lower share number stays.
    if (j == 1 || score > bestScore) {
      bestScore = score;
      best = j;
    }
  }
  return best;
}

std::string ShareKey(const HostRecord& host) {
  if (host.byHostName.load(std::memory_order_relaxed) != 0) return host.HostName();
  return DottedAddress(host.ipAddress.load(std::memory_order_relaxed));
}

uint32_t HostShareOf(const HostRecord& host) {
  const uint32_t count = currentSettings ? currentSettings->hostShareCount : 1;
  return count <= 1 ? 1 : ShareOfKey(ShareKey(host), count);
}

bool InOtherShare(const HostRecord& host) {
  if (!currentSettings || currentSettings->hostShareCount <= 1) return false;
  return HostShareOf(host) != currentSettings->hostShareIndex;
}

uint32_t ApplyHostShares() {
  uint32_t others = 0;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (InOtherShare(h)) {
      h.flags.fetch_or(kHostFlagOtherShare, std::memory_order_relaxed);
      ++others;
    } else {
      // Cleared too, so a host that came back to this share loses its old mark.
      h.flags.fetch_and(~kHostFlagOtherShare, std::memory_order_relaxed);
    }
  });
  return others;
}

}  // namespace hw
