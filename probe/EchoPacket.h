#pragma once
// The program's echo request on the wire, and the reading of what the ICMP socket
// delivers: whole datagrams from the raw socket (each begins with the IP header), ICMP
// messages and error reports from the ping socket.
//
// Echo request (ICMP message; the kernel adds the IP header):
//   0 type 8 | 1 code 0 | 2 checksum (RFC 1071) | 4 identifier (group index, LE)
//   6 sequence (slot index, LE) | 8 process id (LE) | 12 the 8 random signature bytes
//   20 zero filler up to 8 + packetSize bytes
// The identifier and sequence are the two indexes that find the host of a reply, so
// matching is two lookups and a 12-byte comparison. On the ping socket the kernel
// writes an identifier of its own (and so the checksum) into every request and
// delivers only the replies that carry it: there the identifier stands for group 0, and
// the sequence, the process id and the random bytes do the matching.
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

// RFC 1071 Internet checksum of data (an odd last byte is padded with one zero byte),
// in the byte order to store at offset 2 as it is (a little-endian 16-bit load of the
// two checksum bytes gives this value).
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// The 8 header bytes as echoHeader keeps them: byte 0 of the wire is the lowest byte.
uint64_t LoadHeader(const uint8_t* bytes);
void StoreHeader(uint64_t header, uint8_t* bytes);

// What one datagram is, read without looking at any host.
enum DatagramKind : uint8_t {
  kDatagramOther = 0,      // another type, or too short for what its type needs
  kDatagramEchoReply = 1,  // echo reply with at least 12 data bytes
  // Time exceeded quoting an echo request with its header and 12 signature bytes. A
  // router quotes as much of the request as fits in 576 bytes (RFC 1812); a report
  // quoting only the 8 header bytes would leave a stranger 16 bits (the checksum) to
  // guess, so it is not ours: the request then ends as the timeout it is anyway.
  kDatagramTimeExceeded = 2,
};

struct ParsedDatagram {
  DatagramKind kind = kDatagramOther;
  uint16_t identifier = 0;  // of the reply, or of the quoted request
  uint16_t sequence = 0;
  uint8_t ttl = 0;                     // time-to-live of the datagram's own IP header
  uint32_t source = 0;                 // the datagram's source address, network order
  const uint8_t* signature = nullptr;  // echo reply: its 12 first data bytes; time
                                       // exceeded: the quoted request's 12
  uint64_t quotedHeader = 0;           // time exceeded: the quoted request's 8 header bytes
  uint32_t quotedDestination = 0;      // time exceeded: where the quoted request went
  // The bits of quotedHeader that must equal echoHeader: all of them on the raw
  // socket; without the checksum and identifier that the ping socket's kernel wrote.
  uint64_t headerMask = ~uint64_t{0};
};

// The header bytes the ping socket's kernel writes itself: checksum and identifier.
inline constexpr uint64_t kKernelWrittenHeader = 0x0000FFFFFFFF0000ull;

// A raw datagram, IP header first. Pure: reads only data[0, length). Bounds every
// offset it reads.
ParsedDatagram ParseIcmpDatagram(const uint8_t* data, size_t length);

// A message of the ping socket: an echo reply (its TTL and source from info), or from
// the error queue (info.errorReport) the request that a time-exceeded report quotes,
// its destination and the report's sender from info. The identifier is given as 0,
// the group whose requests the socket carries. Pure; bounds every offset it reads.
ParsedDatagram ParseIcmpMessage(const uint8_t* message, size_t length, const IcmpReceiveInfo& info);

// Whichever of the two the socket's transport delivered (info.withIpHeader).
ParsedDatagram ParseReceived(const uint8_t* data, size_t length, const IcmpReceiveInfo& info);

// What a parsed datagram did to the host table.
enum MatchResult : int {
  kMatchReply = 0,       // echo reply accepted: probeResult 2, recvCount + 1, posted
  kMatchTtlExpired = 1,  // time exceeded for the outstanding request: result 4, posted
  kMatchNotOurs = -1,    // not a datagram of ours: other type, no such group or slot
  // Signature or quoted header differs (duplicate, old, foreign), or the reply does not
  // come from the host's address, or the report quotes a request to another address.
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
// group0 is entry 0 of hostGroups (the only identifier in use); now is the tick at
// which the datagram arrived. The caller holds a ReadScope of the group. Allocates
// nothing.
int MatchDatagram(const ParsedDatagram& datagram, HostGroup* group0, Tick now,
                  ReplyHandOff handOff = ReplyHandOff::kPostEach);

// After a batch matched with ReplyHandOff::kQueue: posts WM_PING_REPLIES to the
// group's window unless one is already on its way. Allocates nothing.
void WakeForReplies(HostGroup& group, int groupIndex = 0);

}  // namespace hw
