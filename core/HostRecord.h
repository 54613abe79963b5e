#pragma once
// One monitored host: the user's settings for it, the echo request in flight, the
// round-trip and loss statistics, and the state from which events are raised.
//
// Several threads share a record (receiver, probe worker, name resolver, window
// thread). The fields that more than one of them touches are atomics and are updated
// in the documented order; the plain fields belong to the window thread alone. Host
// texts that a worker reads (hostName) are copied under the record's text lock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/HostAlerting.h"
#include "core/LineText.h"
#include "platform/Ip6Address.h"
#include "platform/Tick.h"

namespace hw {

// Host states (eventState); also the image index of the host's row.
enum HostState : int32_t {
  kStateUp = 0,
  kStateChanging = 1,
  kStateDown = 2,
  kStateLostRate = 4,
};

// probeResult values.
enum ProbeResult : uint8_t {
  kProbeNone = 0,
  kProbeReply = 2,
  kProbeTimedOut = 3,
  kProbeTtlExpired = 4,
};

inline constexpr uint32_t kRttNone = 0xFFFFFFFF;

// Which address a host's requests go to (family).
inline constexpr uint8_t kFamilyIpv4 = 4;
inline constexpr uint8_t kFamilyIpv6 = 6;

// Which of a name's addresses a host by name takes (addressPreference).
enum AddressPreference : uint8_t {
  kPreferIpv4 = 0,  // IPv4 first: the first IPv4 address, else the first IPv6 one
  kPreferIpv6 = 1,  // IPv6 first
  kIpv4Only = 2,
  kIpv6Only = 3,
};
inline constexpr uint8_t kAddressPreferenceCount = 4;

// The rules for a host's probe settings, with their units. The host dialogs, the
// command line and a loaded configuration all go through them.
inline constexpr uint32_t kDefaultIntervalMs = 1000;  // between two echo requests
// The longest host name and address text kept, in bytes: what a name field takes, what
// a host by name keeps of a longer name, and the address column's width.
inline constexpr size_t kMaxHostNameBytes = 511;
inline constexpr uint32_t kMinIntervalMs = 50;  // a faster interval is raised to this
// The longest reply timeout typed in (one hour): a reply later than that is no answer a
// monitor can use, and longer figures break the host list's columns. A loaded file keeps
// what it holds.
inline constexpr uint32_t kMaxTypedTimeoutMs = 3600000;
inline constexpr uint32_t kDefaultTimeoutMs = 2000;  // a reply is waited for; taken as given
// ICMP data bytes per request. The first 12 carry the signature a reply is matched
// by, so a smaller request could never be answered; the upper bound keeps the echo
// request within one IPv4 datagram.
inline constexpr uint32_t kDefaultPacketSize = 12;
inline constexpr uint32_t kMinPacketSize = 12;
inline constexpr uint32_t kMaxPacketSize = 65500;

// The interval a host gets for a value given: at least kMinIntervalMs.
constexpr uint32_t RuledInterval(uint32_t ms) { return ms < kMinIntervalMs ? kMinIntervalMs : ms; }
// The packet size a host gets for a value given: within kMinPacketSize..kMaxPacketSize.
constexpr uint32_t RuledPacketSize(uint32_t bytes) {
  return bytes < kMinPacketSize ? kMinPacketSize : bytes > kMaxPacketSize ? kMaxPacketSize : bytes;
}
// A host's name and typed host name are one line of text: they stand in list cells,
// log lines, mail texts and the program's arguments, where a line break would end a
// line early or forge one. The description is the dialog's multi-line edit: its line
// breaks and tabs are text, and it is written escaped where it stands on a line. The
// names refuse all that HasControlCharacter finds (direction overrides and bytes that
// are no UTF-8 too), the description its control bytes.
inline bool IsHostText(std::string_view text) { return !HasControlCharacter(text); }
inline bool IsHostDescription(std::string_view text) { return !HasControlByte(text, true); }

inline constexpr uint32_t kHostOptionSuspended = 1u << 0;
inline constexpr uint32_t kHostFlagDeleted = 1u << 0;
inline constexpr uint32_t kHostFlagUnusable = 1u << 1;  // never set; honoured like deleted
inline constexpr uint32_t kHostFlagSelected = 1u << 2;  // marks a selected row while re-sorting
// Another instance's share of the host list probes this host (core/HostShare.h): the
// probe pass leaves it alone. Set by the engine; a flag, since options are stored.
inline constexpr uint32_t kHostFlagOtherShare = 1u << 3;

struct alignas(64) HostRecord {
  HostRecord();  // initial values; the 8 random signature bytes come from getrandom()
  HostRecord(const HostRecord&) = delete;
  HostRecord& operator=(const HostRecord&) = delete;

  // What every probe pass reads for every host, and the receiver matches replies
  // against, lies first, in the record's first cache line: a pass over a large table
  // then touches one line per host.
  std::atomic<uint32_t> flags{0};
  // The address part of the echo requests' destination (AF_INET, port 0), network
  // byte order; 0 means no address has been resolved yet.
  std::atomic<uint32_t> ipAddress{0};
  // interval, timeout, options and packetSize (below) are read by the probe worker
  // and the receiver while the window thread may edit the host.
  std::atomic<uint32_t> interval{kDefaultIntervalMs};
  std::atomic<uint32_t> timeout{kDefaultTimeoutMs};
  std::atomic<uint32_t> options{0};
  std::atomic<Tick> lastSendTick{0};
  std::atomic<Tick> pendingSince{0};
  std::atomic<Tick> replyTick{0};
  // Further probe outcomes equal to the one before, since the last change of outcome.
  std::atomic<uint32_t> runLength{0};
  std::atomic<uint32_t> sentCount{0};
  // ICMP header of the last request sent: type, code, checksum, identifier, sequence,
  // as the bytes on the wire (byte 0 is the lowest byte).
  std::atomic<uint64_t> echoHeader{0};
  // The first 12 data bytes of every request: the process id (4 bytes, set at each
  // send), then 8 bytes that change after every matched reply and every timeout.
  std::array<std::atomic<uint8_t>, 12> signature{};
  std::atomic<uint8_t> probeResult{kProbeNone};
  std::atomic<uint8_t> lastOutcome{0};
  std::atomic<uint8_t> replyTtl{0};

  std::atomic<uint32_t> recvCount{0};
  std::atomic<uint32_t> packetSize{kDefaultPacketSize};
  // Whether the requests go to ipAddress (kFamilyIpv4) or to the IPv6 address
  // (Ipv6Address); beside packetSize, which every send reads too.
  std::atomic<uint8_t> family{kFamilyIpv4};
  // Full-resolution stamps (StampNs) of the last request's send, taken by the probe
  // worker just before sendto, and of the arrival of its matched reply, from the
  // kernel's receive timestamp; 0: none. The round trip is worked out from these two.
  std::atomic<int64_t> sendStampNs{0};
  std::atomic<int64_t> replyStampNs{0};
  // The round trips in microseconds, beside the whole-ms rttLast, rttMin, rttMax and
  // rttAvg and kept by the same rules (window thread): the last (0 after a reply that
  // was no echo), the least (kRttNone until the first), the most, and the sum over the
  // accepted replies with its average (the sum / recvCount, truncated). The ms figures
  // are these rounded down.
  uint32_t lastRttMicros = 0;
  uint32_t minRttMicros = kRttNone;
  uint32_t maxRttMicros = 0;
  uint32_t avgRttMicros = 0;
  uint64_t rttMicrosSum = 0;
  uint64_t rttSum = 0;
  float lostRate = 0;
  char lostRateText[32] = {};
  int32_t eventState = kStateChanging;
  uint32_t rttMin = kRttNone;
  uint32_t rttMax = 0;
  uint32_t rttAvg = 0;
  uint32_t rttLast = 0;
  std::string name;
  uint32_t reverseDone = 0;
  std::string description;
  uint16_t mailGroupId = 0;
  uint16_t highPriority = 1;
  std::array<uint32_t, 6> reserved{};
  std::array<std::string, 8> reservedText{};
  std::atomic<uint8_t> byHostName{0};
  uint8_t resolveToName = 0;
  uint8_t notifyDown = 1;
  uint8_t notifyUp = 1;
  uint8_t reportedState = 0;
  int32_t row = 0;
  std::string statsText;
  // The round-trip limit, flap damping and parent (window thread).
  HostAlerting alerting;
  // IPv6: a host given by IPv6 address keeps byHostName 0; a host by name takes the
  // family its name resolved to, as addressPreference says, which the name resolver
  // reads while the window thread may edit it.
  std::atomic<uint8_t> addressPreference{kPreferIpv4};

  bool IsIpv6() const { return family.load(std::memory_order_acquire) == kFamilyIpv6; }
  // The IPv6 address (all zero: none). Written by the window thread and the name
  // resolver, read by the probe worker and the receiver: never torn, never allocating.
  Ip6Address Ipv6Address() const;
  void SetIpv6Address(const Ip6Address& address);
  // Whether a request can go out: an IPv4 address, or an IPv6 one for an IPv6 host. The
  // IPv4 address is looked at first, in the record's first cache line.
  bool HasAddress() const {
    return ipAddress.load(std::memory_order_relaxed) != 0 || (IsIpv6() && !Ipv6Address().IsZero());
  }

  // hostName is read by the name resolver while the window thread may replace it.
  std::string HostName() const;
  void SetHostName(std::string value);
  // Orders the host names without copying them (the host list's sort).
  int CompareHostName(const HostRecord& other) const;
  // Whether the host name is `name`, without copying it.
  bool HostNameIs(std::string_view name) const;

  // Listed but not probed ("Suspend the selected items").
  bool IsSuspended() const { return (options.load(std::memory_order_relaxed) & kHostOptionSuspended) != 0; }

  // Echo requests per ms that the host's interval asks for; 0 while it is suspended.
  double SendsPerMs() const {
    if (IsSuspended()) return 0;
    uint32_t ms = interval.load(std::memory_order_relaxed);
    return 1.0 / (ms == 0 ? 1 : ms);
  }

  bool IsDeleted() const {
    return (flags.load(std::memory_order_relaxed) & (kHostFlagDeleted | kHostFlagUnusable)) != 0;
  }

 private:
  mutable std::mutex textLock_;
  std::string hostName_;
  // Odd while a writer stores the IPv6 address; a reader that sees it change reads again.
  std::atomic<uint32_t> ip6Guard_{0};
  std::array<std::atomic<uint64_t>, 2> ip6Words_{};
};

}  // namespace hw
