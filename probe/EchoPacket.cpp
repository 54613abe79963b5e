#include "probe/EchoPacket.h"

#include <array>
#include <cstring>
#include <mutex>

#include "core/Messages.h"
#include "probe/HostState.h"

namespace hw {
namespace {

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// An address as the IP header holds it: network order, the form ipAddress keeps.
uint32_t LoadAddress(const uint8_t* p) {
  uint32_t a;
  std::memcpy(&a, p, sizeof a);
  return a;
}

// The IP header length a datagram claims, or 0 when it is not a usable IPv4 header.
size_t IpHeaderLength(const uint8_t* data, size_t length) {
  if (length < 20) return 0;
  size_t h = static_cast<size_t>(data[0] & 0x0F) * 4;
  return h >= 20 && h <= length ? h : 0;
}

void BumpRandomByte(HostRecord& host, uint32_t index) {
  host.signature[4 + (index & 7)].fetch_add(1, std::memory_order_relaxed);
}

// A reply or error report counts once, and only for the request that is outstanding.
// A host deleted while its request was out is never probed again; its reply is not ours.
// The sender's socket delivered it: on the raw socket it carries that sender's
// identifier; the ping socket's kernel wrote its own and delivers only its replies.
HostRecord* FindHost(const ParsedDatagram& d, HostGroup* group0, uint32_t sender, bool pingSocket, uint32_t& slot) {
  if ((!pingSocket && d.identifier != sender) || group0 == nullptr) return nullptr;
  const RequestSequences* sequences = SequencesOf(sender);
  if (sequences == nullptr) return nullptr;
  slot = sequences->SlotOf(d.sequence);
  if (slot >= group0->count.load(std::memory_order_acquire)) return nullptr;
  HostRecord* host = group0->Slot(slot);
  if (host == nullptr || host->IsDeleted()) return nullptr;
  return host;
}

uint16_t HeaderSequence(uint64_t header) { return static_cast<uint16_t>(header >> 48); }
uint16_t HeaderIdentifier(uint64_t header) { return static_cast<uint16_t>(header >> 32); }

// The checksum the ping socket's kernel wrote over a request: the quoted header (its
// own identifier in it) and the host's signature; the filler is zero and adds nothing.
uint16_t KernelChecksum(uint64_t quotedHeader, const HostRecord& host) {
  uint8_t bytes[kEchoMinimum];
  StoreHeader(quotedHeader & ~uint64_t{0xFFFF0000}, bytes);
  for (size_t i = 0; i < kSignatureSize; ++i)
    bytes[kEchoHeaderSize + i] = host.signature[i].load(std::memory_order_relaxed);
  return InternetChecksum(bytes, sizeof bytes);
}

// The random bytes are drawn for every request from a keystream seeded by the kernel's
// generator, so nobody off the path of the request knows them.
bool SignatureMatches(const HostRecord& host, const uint8_t* signature) {
  for (size_t i = 0; i < kSignatureSize; ++i) {
    if (host.signature[i].load(std::memory_order_relaxed) != signature[i]) return false;
  }
  return true;
}

void PostReply(HostGroup& group, uint32_t slot, ReplyHandOff handOff, bool ipv6, uint32_t sender) {
  MessageTarget* window = group.window.load(std::memory_order_acquire);
  if (window == nullptr) return;
  if (handOff == ReplyHandOff::kQueue) {
    if (group.Replies(sender, ipv6).Push(static_cast<uint16_t>(slot))) return;
    // Never expected (see ReplyQueue): the replies queued so far go first, this one
    // follows on its own rather than being lost.
    WakeForReplies(group, 0, ipv6, sender);
  }
  window->Post(WM_PING_REPLY, 0, slot);
}

}  // namespace

RequestSequences requestSequences;

namespace {
std::array<std::atomic<RequestSequences*>, kMaxProbeThreads> moreSequences{};
std::mutex moreSequencesLock;
}  // namespace

RequestSequences* SequencesOf(uint32_t sender) {
  if (sender == 0) return &requestSequences;
  return sender < kMaxProbeThreads ? moreSequences[sender].load(std::memory_order_acquire) : nullptr;
}

void PrepareSequences(uint32_t count) {
  std::lock_guard lock(moreSequencesLock);
  for (uint32_t s = 1; s < count && s < kMaxProbeThreads; ++s) {
    if (moreSequences[s].load(std::memory_order_relaxed) == nullptr) {
      moreSequences[s].store(new RequestSequences, std::memory_order_release);
    }
  }
}

RequestSequences::RequestSequences() {
  for (uint32_t s = 0; s < 65536; ++s) {
    slotOf_[s].store(static_cast<uint16_t>(s), std::memory_order_relaxed);
    sequenceOf_[s] = static_cast<uint16_t>(s);
  }
}

void RequestSequences::Exchange(uint32_t slot, uint16_t drawn) {
  slot &= 0xFFFF;
  uint16_t old = sequenceOf_[slot];
  uint16_t holder = slotOf_[drawn].load(std::memory_order_relaxed);
  sequenceOf_[holder] = old;
  slotOf_[old].store(holder, std::memory_order_release);
  sequenceOf_[slot] = drawn;
  slotOf_[drawn].store(static_cast<uint16_t>(slot), std::memory_order_release);
}

void WakeForReplies(HostGroup& group, int groupIndex, bool ipv6, uint32_t sender) {
  ReplyQueue& queue = group.Replies(sender, ipv6);
  if (queue.Size() == 0 || !queue.NeedsWake()) return;
  MessageTarget* window = group.window.load(std::memory_order_acquire);
  if (window == nullptr || !window->Post(WM_PING_REPLIES, static_cast<WPARAM>(groupIndex), 0)) {
    queue.WakeFailed();
  }
}

uint16_t InternetChecksum(const uint8_t* data, size_t length) {
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += Load16(data + i);
  if (i < length) sum += data[i];  // the odd last byte, padded with one zero byte
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint64_t LoadHeader(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

void StoreHeader(uint64_t header, uint8_t* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(header >> (8 * i));
}

ParsedDatagram ParseIcmpDatagram(const uint8_t* data, size_t length) {
  ParsedDatagram d;
  size_t h = IpHeaderLength(data, length);
  if (h == 0 || length - h < kEchoHeaderSize) return d;
  const uint8_t* icmp = data + h;
  size_t icmpLength = length - h;
  d.ttl = data[8];
  d.source = LoadAddress(data + 12);
  if (icmp[0] == kIcmpEchoReply) {
    if (icmpLength < kEchoMinimum) return d;
    d.identifier = Load16(icmp + 4);
    d.sequence = Load16(icmp + 6);
    d.signature = icmp + kEchoHeaderSize;
    d.kind = kDatagramEchoReply;
    return d;
  }
  if (icmp[0] == kIcmpTimeExceeded) {
    const uint8_t* quoted = icmp + kEchoHeaderSize;
    size_t q = IpHeaderLength(quoted, icmpLength - kEchoHeaderSize);
    if (q == 0 || icmpLength - kEchoHeaderSize - q < kEchoHeaderSize) return d;
    const uint8_t* request = quoted + q;
    if (request[0] != kIcmpEchoRequest) return d;
    d.identifier = Load16(request + 4);
    d.sequence = Load16(request + 6);
    d.quotedHeader = LoadHeader(request);
    d.quotedDestination = LoadAddress(quoted + 16);
    if (icmpLength - kEchoHeaderSize - q >= kEchoMinimum) d.signature = request + kEchoHeaderSize;
    d.kind = kDatagramTimeExceeded;
    return d;
  }
  return d;
}

ParsedDatagram ParseIcmpMessage(const uint8_t* message, size_t length, const IcmpReceiveInfo& info) {
  ParsedDatagram d;
  d.pingSocket = true;
  if (info.errorReport) {
    // The kernel hands back the request it sent, as far as the router quoted it.
    if (length < kEchoHeaderSize || info.errorType != kIcmpTimeExceeded || message[0] != kIcmpEchoRequest) return d;
    d.sequence = Load16(message + 6);
    d.quotedHeader = LoadHeader(message);
    d.headerMask = ~kKernelWrittenHeader;
    d.quotedDestination = info.source;
    d.source = info.offender;
    if (length >= kEchoMinimum) d.signature = message + kEchoHeaderSize;
    d.kind = kDatagramTimeExceeded;
    return d;
  }
  if (length < kEchoMinimum || message[0] != kIcmpEchoReply) return d;
  d.sequence = Load16(message + 6);
  d.ttl = info.hasTtl ? info.ttl : 0;
  d.source = info.source;
  d.signature = message + kEchoHeaderSize;
  d.kind = kDatagramEchoReply;
  return d;
}

ParsedDatagram ParseIcmp6Message(const uint8_t* message, size_t length, const IcmpReceiveInfo& info) {
  ParsedDatagram d;
  d.pingSocket = info.pingSocket;
  if (info.errorReport) {
    if (length < kEchoMinimum || info.errorType != kIcmp6TimeExceeded || message[0] != kIcmp6EchoRequest) return d;
    d.sequence = Load16(message + 6);
    d.quotedHeader = LoadHeader(message);
    d.headerMask = ~kKernelWrittenHeader;
    d.address6 = info.source6.bytes.data();  // where the request was going
    d.signature = message + kEchoHeaderSize;
    d.kind = kDatagramTimeExceeded;
    return d;
  }
  if (length < kEchoMinimum) return d;
  if (message[0] == kIcmp6EchoReply) {
    // The ping socket's kernel wrote its own identifier; it stands for group 0.
    d.identifier = info.pingSocket ? 0 : Load16(message + 4);
    d.sequence = Load16(message + 6);
    d.ttl = info.hasTtl ? info.ttl : 0;
    d.address6 = info.source6.bytes.data();
    d.signature = message + kEchoHeaderSize;
    d.kind = kDatagramEchoReply;
    return d;
  }
  constexpr size_t kQuoted = kEchoHeaderSize + kIpv6HeaderSize;
  if (message[0] == kIcmp6TimeExceeded && !info.pingSocket && length >= kQuoted + kEchoMinimum) {
    const uint8_t* quoted = message + kEchoHeaderSize;
    const uint8_t* request = message + kQuoted;
    // Version 6, and the echo request right after the header (ours carry no extension).
    if ((quoted[0] >> 4) != 6 || quoted[6] != 58 || request[0] != kIcmp6EchoRequest) return d;
    d.identifier = Load16(request + 4);
    d.sequence = Load16(request + 6);
    d.quotedHeader = LoadHeader(request);
    d.headerMask = ~kKernelChecksum6;
    d.address6 = quoted + 24;
    d.signature = request + kEchoHeaderSize;
    d.kind = kDatagramTimeExceeded;
  }
  return d;
}

ParsedDatagram ParseReceived(const uint8_t* data, size_t length, const IcmpReceiveInfo& info) {
  if (info.ipv6) return ParseIcmp6Message(data, length, info);
  return info.withIpHeader ? ParseIcmpDatagram(data, length) : ParseIcmpMessage(data, length, info);
}

int MatchDatagram(const ParsedDatagram& d, HostGroup* group0, Tick now, ReplyHandOff handOff, int64_t arrivedNs,
                  uint32_t sender) {
  if (d.kind == kDatagramOther) return kMatchNotOurs;
  uint32_t slot = 0;
  HostRecord* host = FindHost(d, group0, sender, d.pingSocket, slot);
  if (host == nullptr) return kMatchNotOurs;
  HostRecord& r = *host;
  // The request was this sender's: a host handed to another sender meanwhile was
  // sent its last request by the other, whose socket brings the answer.
  if (HeaderIdentifier(r.echoHeader.load(std::memory_order_acquire)) != sender) return kMatchMismatch;

  // Only the host itself answers its echo request, and only a report about a request
  // to its address concerns it: a stranger elsewhere cannot make it look up or lose.
  if (d.IsIpv6()) {
    if (!r.IsIpv6()) return kMatchMismatch;
    const Ip6Address address6 = r.Ipv6Address();
    if (address6.IsZero() || std::memcmp(d.address6, address6.bytes.data(), 16) != 0) return kMatchMismatch;
  } else {
    // An IPv6 host has no IPv4 address (0): no IPv4 datagram concerns it.
    const uint32_t address = r.ipAddress.load(std::memory_order_relaxed);
    if (address == 0 || (d.kind == kDatagramEchoReply ? d.source != address : d.quotedDestination != address)) {
      return kMatchMismatch;
    }
  }

  if (d.kind == kDatagramEchoReply) {
    if (HeaderSequence(r.echoHeader.load(std::memory_order_acquire)) != d.sequence) return kMatchMismatch;
    if (!SignatureMatches(r, d.signature)) return kMatchMismatch;
    Tick sent = r.pendingSince.load(std::memory_order_acquire);
    if (sent == 0) return kMatchNotOutstanding;
    // A kernel arrival time can round to just before the send tick; a round trip is
    // never negative.
    if (TickBefore(now, sent)) now = sent;
    // Wrapping comparison: a plain pendingSince + timeout > now would end every
    // request sent shortly before the tick count wraps at once.
    if (IsOverTimeout(TickElapsed(sent, now), r.timeout)) return kMatchNotOutstanding;
    r.replyStampNs.store(arrivedNs != 0 ? arrivedNs : StampNs(), std::memory_order_relaxed);
    r.replyTick.store(now, std::memory_order_relaxed);
    // Changing the random bytes makes a duplicate or late copy of this reply fail the
    // comparison, so each request is counted at most once.
    BumpRandomByte(r, now);
    BumpRandomByte(r, now + 1);
    BumpRandomByte(r, now + 2);
    r.probeResult.store(kProbeReply, std::memory_order_relaxed);
    r.recvCount.fetch_add(1, std::memory_order_relaxed);
    r.replyTtl.store(d.ttl, std::memory_order_relaxed);
    if (r.lastOutcome.load(std::memory_order_relaxed) == 1) {
      r.runLength.fetch_add(1, std::memory_order_relaxed);
    } else {
      r.lastOutcome.store(1, std::memory_order_relaxed);
      r.runLength.store(0, std::memory_order_relaxed);
    }
    PostReply(*group0, slot, handOff, d.IsIpv6(), sender);
    return kMatchReply;
  }

  // Time exceeded: the quoted header and signature must be those of the last request
  // sent. A report that quotes only the header is matched on the header: its sequence
  // and, through the checksum, the random bytes of the request (on the ping socket the
  // kernel's checksum, worked out again from the bytes it covered).
  const uint64_t header = r.echoHeader.load(std::memory_order_acquire);
  if ((header & d.headerMask) != (d.quotedHeader & d.headerMask)) return kMatchMismatch;
  if (d.signature == nullptr && (d.headerMask & 0xFFFF0000) == 0 &&
      KernelChecksum(d.quotedHeader, r) != static_cast<uint16_t>(d.quotedHeader >> 16)) {
    return kMatchMismatch;
  }
  // Without this a duplicated report, or one for a request the pass already timed
  // out, would count the one request as a second loss.
  Tick sent = r.pendingSince.load(std::memory_order_acquire);
  Tick matched = r.replyTick.load(std::memory_order_relaxed);
  if (sent == 0 || matched != 0) return kMatchNotOutstanding;
  if (d.signature != nullptr && !SignatureMatches(r, d.signature)) return kMatchMismatch;
  BumpRandomByte(r, matched);
  BumpRandomByte(r, sent);
  r.probeResult.store(kProbeTtlExpired, std::memory_order_relaxed);
  r.replyTick.store(now, std::memory_order_relaxed);
  if (r.lastOutcome.load(std::memory_order_relaxed) != 0) {
    r.lastOutcome.store(0, std::memory_order_relaxed);
    r.runLength.store(0, std::memory_order_relaxed);
  } else {
    r.runLength.fetch_add(1, std::memory_order_relaxed);
  }
  PostReply(*group0, slot, handOff, d.IsIpv6(), sender);
  return kMatchTtlExpired;
}

}  // namespace hw
