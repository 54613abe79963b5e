#pragma once
// The program's echo request on the wire, and the reading of what the ICMP socket
// delivers: whole datagrams from the raw socket (each begins with the IP header), ICMP
// messages and error reports from the ping socket.
//
// Echo request (ICMP message; the kernel adds the IP header):
//   0 type 8 | 1 code 0 | 2 checksum (RFC 1071) | 4 identifier (sender, LE)
//   6 sequence (LE, drawn per request) | 8 process id (LE) | 12 8 random bytes drawn
//   per request | 20 zero filler up to 8 + packetSize bytes
// The identifier names the sender (0 while one sender probes the table, group 0's
// only); the sequence finds the host through that sender's RequestSequences, so
// matching is two lookups and a 12-byte comparison. Both the
// sequence and the random bytes are new and unpredictable for every request: a
// captured reply answers no later request, and a router's report that quotes only the
// 8 header bytes still carries 16 bits (the sequence) and, through the checksum over
// the random bytes, 16 more that nobody off the path knows. On the ping socket the kernel
// writes an identifier of its own (and so the checksum) into every request and
// delivers only the replies that carry it: there the socket stands for its sender, and
// the sequence, the process id and the random bytes do the matching.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/HostGroup.h"
#include "platform/IcmpSocket.h"
#include "platform/Tick.h"

namespace hw {

inline constexpr size_t kEchoHeaderSize = 8;
inline constexpr size_t kSignatureSize = 12;
inline constexpr size_t kEchoMinimum = kEchoHeaderSize + kSignatureSize;  // 20: packetSize 12
inline constexpr size_t kPacketBufferSize = 66000;
inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpEchoRequest = 8;
inline constexpr uint8_t kIcmpTimeExceeded = 11;
// ICMPv6 (RFC 4443): the same request and reply, with the kernel's checksum over the
// IPv6 pseudo header; a time-exceeded report quotes the request after its 40-byte
// IPv6 header.
inline constexpr uint8_t kIcmp6EchoRequest = 128;
inline constexpr uint8_t kIcmp6EchoReply = 129;
inline constexpr uint8_t kIcmp6TimeExceeded = 3;
inline constexpr size_t kIpv6HeaderSize = 40;

// RFC 1071 Internet checksum of data (an odd last byte is padded with one zero byte),
// in the byte order to store at offset 2 as it is (a little-endian 16-bit load of the
// two checksum bytes gives this value).
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// The 8 header bytes as echoHeader keeps them: byte 0 of the wire is the lowest byte.
uint64_t LoadHeader(const uint8_t* bytes);
void StoreHeader(uint64_t header, uint8_t* bytes);

// The sequence numbers of group 0's requests: a permutation of the 65536 values over
// the slots, so that each slot holds one sequence no other slot holds. Every send
// draws a fresh sequence for its host, and the slot that held it takes the host's old
// one in exchange (see CPingSender::SendEcho); the receiver finds a reply's slot by
// its sequence. Each sender has a table of its own (SequencesOf), and only the
// thread of that sender's part of a pass changes it.
class RequestSequences {
 public:
  RequestSequences();  // slot s holds sequence s
  uint32_t SlotOf(uint16_t sequence) const { return slotOf_[sequence].load(std::memory_order_acquire); }
  uint16_t SequenceOf(uint32_t slot) const { return sequenceOf_[slot & 0xFFFF]; }
  // Gives `slot` the sequence `drawn`; the slot that held it gets slot's old one.
  void Exchange(uint32_t slot, uint16_t drawn);
  // The deadline of the last request sent with `sequence`: before it, the holder's
  // request is surely still out, and the draw looks no further (a look at the holder's
  // record would cost a cache miss per draw on a large table).
  Tick BusyUntil(uint16_t sequence) const { return busyUntil_[sequence]; }
  void SetBusyUntil(uint16_t sequence, Tick deadline) { busyUntil_[sequence] = deadline; }
  // Asks for what a draw of `sequence` reads first, ahead of the draw: the tables lie
  // far beyond the caches, and each draw would otherwise wait for two of their lines.
  void Prefetch(uint16_t sequence) const {
    __builtin_prefetch(&busyUntil_[sequence]);
    __builtin_prefetch(&slotOf_[sequence]);
  }

 private:
  std::array<std::atomic<uint16_t>, 65536> slotOf_;
  std::array<uint16_t, 65536> sequenceOf_;
  std::array<Tick, 65536> busyUntil_{};
};
// The first sender's table (identifier 0).
extern RequestSequences requestSequences;
// Sender `sender`'s table: requestSequences for 0, else one made by PrepareSequences
// (null before).
RequestSequences* SequencesOf(uint32_t sender);
// Makes the tables of senders 1 to count - 1 (once each; never freed). Not from the
// probe path: before the senders that use them start.
void PrepareSequences(uint32_t count);

// What one datagram is, read without looking at any host.
enum DatagramKind : uint8_t {
  kDatagramOther = 0,      // another type, or too short for what its type needs
  kDatagramEchoReply = 1,  // echo reply with at least 12 data bytes
  // Time exceeded quoting an echo request: its 8 header bytes at least (RFC 792's
  // minimum), with the 12 signature bytes when the router quoted that far (RFC 1812
  // routers quote as much as fits in 576 bytes; signature is null when it did not).
  kDatagramTimeExceeded = 2,
};

struct ParsedDatagram {
  DatagramKind kind = kDatagramOther;
  uint16_t identifier = 0;  // of the reply, or of the quoted request (ping socket: 0)
  uint16_t sequence = 0;
  uint8_t ttl = 0;                     // time-to-live of the datagram's own IP header
  uint32_t source = 0;                 // the datagram's source address, network order
  const uint8_t* signature = nullptr;  // echo reply: its 12 first data bytes; time
                                       // exceeded: the quoted request's 12, or null
                                       // when the report quoted only the header
  uint64_t quotedHeader = 0;           // time exceeded: the quoted request's 8 header bytes
  uint32_t quotedDestination = 0;      // time exceeded: where the quoted request went
  // The bits of quotedHeader that must equal echoHeader: all of them on the raw
  // socket; without the checksum and identifier that the ping socket's kernel wrote.
  uint64_t headerMask = ~uint64_t{0};
  // An ICMPv6 message: the 16 bytes of its source (echo reply) or of the quoted
  // request's destination (time exceeded), in place of source and quotedDestination;
  // null for ICMP. They lie in the bytes received or in their IcmpReceiveInfo, and are
  // read while those are.
  const uint8_t* address6 = nullptr;
  // From a ping socket, whose kernel owns the identifier: the socket names the sender.
  bool pingSocket = false;
  bool IsIpv6() const { return address6 != nullptr; }
};

// The header bytes the kernel writes into every ICMPv6 request: the checksum.
inline constexpr uint64_t kKernelChecksum6 = 0x00000000FFFF0000ull;

// The header bytes the ping socket's kernel writes itself: checksum and identifier.
inline constexpr uint64_t kKernelWrittenHeader = 0x0000FFFFFFFF0000ull;

// A raw datagram, IP header first. Pure: reads only data[0, length). Bounds every
// offset it reads.
ParsedDatagram ParseIcmpDatagram(const uint8_t* data, size_t length);

// A message of the ping socket: an echo reply (its TTL and source from info), or from
// the error queue (info.errorReport) the request that a time-exceeded report quotes
// (its header at least),
// its destination and the report's sender from info. The identifier is given as 0,
// the group whose requests the socket carries. Pure; bounds every offset it reads.
ParsedDatagram ParseIcmpMessage(const uint8_t* message, size_t length, const IcmpReceiveInfo& info);

// A message of an ICMPv6 socket, raw or ping: an echo reply (hop limit and source from
// info), a time-exceeded report quoting our request with its signature (raw), or
// from the ping socket's error queue the request a report quotes. A report that does
// not quote the signature is not matched: RFC 4443 has routers quote as much as fits
// in the minimum MTU. Pure; bounds every offset it reads.
ParsedDatagram ParseIcmp6Message(const uint8_t* message, size_t length, const IcmpReceiveInfo& info);

// Whichever of them the socket's transport delivered (info.ipv6, info.withIpHeader).
ParsedDatagram ParseReceived(const uint8_t* data, size_t length, const IcmpReceiveInfo& info);

// What a parsed datagram did to the host table.
enum MatchResult : int {
  kMatchReply = 0,       // echo reply accepted: probeResult 2, recvCount + 1, posted
  kMatchTtlExpired = 1,  // time exceeded for the outstanding request: result 4, posted
  kMatchNotOurs = -1,    // not a datagram of ours: other type, no such group or slot
  // Signature, sequence or quoted header differs (duplicate, old, foreign), or the
  // reply does not come from the host's address, or the report quotes a request to
  // another address.
  kMatchMismatch = -2,
  kMatchNotOutstanding = -3,  // the request already ended (late reply, timed out, accounted)
};

// How an accepted reply reaches the group's window.
enum class ReplyHandOff : uint8_t {
  kPostEach = 0,  // WM_PING_REPLY, one per reply
  // Into the group's reply queue; the caller wakes the window once per batch
  // (WakeForReplies). The receiver's way: one wake-up per reply would cost the
  // window thread, and the receiver, more than the accounting itself.
  kQueue = 1,
};

// Applies a datagram to the host it names and hands the reply to the group's window.
// group0 is entry 0 of hostGroups (the only group); now is the tick at which the
// datagram arrived, and arrivedNs the same at full resolution (StampNs; 0: the stamp of
// the moment of matching). sender is the sender whose socket delivered it: only a
// datagram with its identifier, about a request that sender sent, is matched, and an
// accepted reply goes to that socket's receiver's queue. The caller holds a ReadScope
// of the group. Allocates nothing.
int MatchDatagram(const ParsedDatagram& datagram, HostGroup* group0, Tick now,
                  ReplyHandOff handOff = ReplyHandOff::kPostEach, int64_t arrivedNs = 0, uint32_t sender = 0);

// After a batch matched with ReplyHandOff::kQueue: posts WM_PING_REPLIES to the
// group's window unless one is already on its way. Allocates nothing.
// ipv6, sender: the queue of that receiver (HostGroup::Replies).
void WakeForReplies(HostGroup& group, int groupIndex = 0, bool ipv6 = false, uint32_t sender = 0);

}  // namespace hw
