#pragma once
// The probe worker: sends every host its echo requests at the host's own interval,
// finds the requests that got no answer within the host's timeout, and sleeps until
// the next request is due (50 to 2000 ms between passes). The host list view takes
// part in every pass through WM_PASS_BEGIN and WM_PASS_END.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/HostGroup.h"
#include "core/WorkerThread.h"
#include "platform/IcmpSocket.h"
#include "platform/RandomStream.h"
#include "probe/EchoPacket.h"
#include "probe/PassLateness.h"

namespace hw {

inline constexpr uint32_t kMinPassPeriodMs = 50;
inline constexpr uint32_t kMaxPassPeriodMs = 2000;
// How long past its deadline a request waits for the receiver to read what reached
// the machine before it; a receiver that lags further (stalled) no longer holds the
// timeouts up.
inline constexpr uint32_t kMaxReadLagMs = 10000;
// Sends a pass may make beyond its share (see ProbePass): a table of up to about this
// many hosts goes out in its first pass and stays together, one pass per interval,
// rather than spread over twenty passes a second. Every pass costs the threads a
// wake-up each and the window two synchronous messages, which at a thousand hosts was
// half the program's CPU; a burst this size fits the smallest receive buffer's room
// check (kRoomCheckSends) and is what the command-line pingers send at once.
inline constexpr uint32_t kMinSendBurst = 1024;
// The time a pass's share of the sends stands for, at most: after a pause or a stall
// the hosts that fell due meanwhile are spread again rather than sent at once.
inline constexpr uint32_t kMaxShareMs = 250;
// The sends of a pass watch the receive queue: every kRoomCheckSends sends, a queue
// that is at least half full makes the pass wait until the receiver has read it down to
// a quarter. Replies then never overflow a small buffer (net.core.rmem_max), however
// the scheduler places the receiver. A wait gives up after kRoomWaitMaxMs: a receiver
// that does not drain the queue in that time is taken as stalled, and the rest of the
// pass sends without looking.
inline constexpr uint32_t kRoomCheckSends = 8;
inline constexpr uint32_t kRoomWaitMaxMs = 50;
// Every pass visits the hosts whose next send or deadline has come; every
// kFullWalkMs a pass visits every host, so that edits (a shorter interval, a resumed
// host, a slot taken again, an address resolved) take effect within that time.
inline constexpr uint32_t kFullWalkMs = 1000;
// The probe worker's nice value: below the receiver's, which reads the replies.
inline constexpr int kProbeWorkerNice = 5;
// What one sender is taken to keep up with when probeThreads is automatic (0):
// requests per second. A table that asks for more is split between as many senders
// as it needs, up to the sockets and the cores there are; one that asks for less stays
// on one sender. A table that asks for less than kSenderShrinkPercent of what one
// sender fewer would do gives that sender up again, so that a rate at the edge does
// not move hosts to and fro.
inline constexpr uint32_t kProbesPerSender = 100000;
inline constexpr uint32_t kSenderShrinkPercent = 80;
// A host that falls due at most this long after its visit is sent when it falls due,
// within the same pass, rather than a whole pass period later: the place of a host in
// a pass moves by a few ms from pass to pass (the senders' parts run side by side, the
// earlier hosts' sends take their time), and a host visited a little before its due
// tick would otherwise miss every second pass at an interval of one pass period. The
// pass waits for such hosts once its walk is done; it never sends a request early.
inline constexpr uint32_t kDueHoldMs = 10;
// A pass hands the slots to its senders in blocks of this many (block b to sender
// b mod N): every sender gets its share of a table however its intervals lie, and
// walks records that lie together.
inline constexpr uint32_t kSenderSlotBlock = 64;

// The sender of `slot` in a pass of `senders` senders.
inline uint32_t SenderOfSlot(uint32_t slot, uint32_t senders) {
  return senders <= 1 ? 0 : (slot / kSenderSlotBlock) % senders;
}

// ProbePass results.
enum ProbePassResult : int {
  kPassDone = 0,
  kPassRefused = -1,     // the view refused WM_PASS_BEGIN (group paused), or no view
  kPassEndRefused = -2,  // the view answered WM_PASS_END with non-zero
};

class CPingSender : public CMessageWorker {
 public:
  // socket is shared with the receiver; groupIndex is the group probed by Work.
  // socket6, when given, carries the requests to IPv6 hosts (an AF_INET6 socket); without
  // it their sends fail and end as timeouts.
  explicit CPingSender(IcmpSocket& socket, int groupIndex = 0, IcmpSocket* socket6 = nullptr);
  ~CPingSender() override;

  // Several senders: where one thread cannot keep up with what the table asks, each
  // pass is split between senders, the worker's own thread and helper threads, each
  // with sockets of its own. Sender k writes identifier k into its requests (the socket's
  // filter passes only those replies, SetIdentifier) and draws its sequences from its
  // own table (SequencesOf); every slot belongs to exactly one sender in a pass
  // (SenderOfSlot), and all of a pass's senders have ended their part before the pass
  // ends, so a host handed from one sender to another between passes is never in two
  // hands. A request outstanding when its host changed hands is judged by the new
  // sender on the old one's socket. Sockets that no sender uses yet are parked
  // (SetReceiving false). AddSender gives sender count() its sockets (open, with a
  // receiver of their own), before the worker starts; socket6 may be null.
  void AddSender(IcmpSocket& socket, IcmpSocket* socket6);
  // The probeThreads setting: 0 automatic (from the rate the table asks and the cores
  // allowed), 1 one sender, N that many; never more than the senders given sockets and
  // the cores allowed. Any thread; the next pass takes it.
  void SetThreadSetting(uint32_t setting) { threadSetting_.store(setting, std::memory_order_relaxed); }
  // The senders the last pass was split between.
  uint32_t Senders() const { return senders_.load(std::memory_order_relaxed); }
  // How many senders a pass would use now for `setting` (as probeThreads), with
  // `perSecond` requests asked per second and `current` senders in use: the rule of
  // SetThreadSetting, for the given number of senders with sockets and cores allowed.
  static uint32_t SendersFor(uint32_t setting, double perSecond, uint32_t current, uint32_t withSockets,
                             uint32_t cores);

  // Opens the socket unless the owner already did. A failure is kept in the socket's
  // ErrorText; the worker runs on and every send fails (and times out).
  int Init() override;
  int Exit() override;
  // One pass over the group at the current tick, then period = nextWait (at least
  // 50 ms).
  void Work() override;

  // One pass over the group as at tick `now`: requests that have waited their timeout
  // end, hosts whose interval has passed are sent to, and nextWait falls to the
  // earliest next send. Each request is stamped with the tick of its own send, and
  // the hosts after it are judged from that tick on, so a long pass does not count
  // its own duration into later round trips. A request past its deadline ends only
  // once the receiver has handled every datagram that reached the socket before that
  // deadline (IcmpSocket::ReadUntil): a timely reply still queued, or not yet read on
  // a busy machine, is no loss. Until then the request stays open and the next pass
  // comes within 50 ms.
  //
  // A host's requests keep to its own schedule: each is due one interval after the
  // last one was due (the pass stores that tick in lastSendTick after the send), so
  // late passes do not stretch the interval; a request sent more than half an interval
  // late starts the schedule afresh from its send.
  //
  // A host that fell due within the last kMaxShareMs is sent to at once, so it keeps
  // its own interval. The others that are due (never sent yet, or overdue after a
  // pause or a stall) go out at most a share per pass: the requests the hosts'
  // intervals call for in the time since the last pass (one per interval per host),
  // a quarter more, and kMinSendBurst; the rest wait for the next pass, 50 ms later.
  // A large table that is all due at once (at the start) thus goes out spread over
  // about its first interval rather than in one burst whose replies would overflow the
  // receive buffer; a host's first request may come that much later. A small one goes
  // out at once.
  //
  // Between full walks (every kFullWalkMs, and whenever the table grew or shrank or a
  // slot holds another record) a pass reads only the records of hosts whose next send
  // or deadline has come, and its sends wait for room in the receive queue
  // (kRoomCheckSends). A ProbePassResult.
  int ProbePass(HostGroup& group, int groupIndex, Tick now);

  // Builds the host's request and sends it as the first sender does (identifier 0):
  // a fresh sequence (requestSequences) and 8
  // fresh random bytes, echoHeader, replyTick 0, the process id in the signature,
  // pendingSince = lastSendTick = now (1 for a tick of 0, which means "none"), the send
  // stamp, checksum, sentCount + 1 before sendto and - 1 again when it fails.
  // Returns the byte count or -1.
  long SendEcho(HostRecord& host, int groupIndex, uint32_t slot, Tick now);

  // The wait described at kRoomCheckSends. Returns false when the receiver did not make
  // room in time (or the socket says nothing of its queue), true otherwise.
  bool WaitForReceiveRoom();
  bool WaitForReceiveRoom(IcmpSocket& socket);

  // nextWait, the smallest time until a host's next send: each pass lowers it, and
  // Work sets it to the longest wait before each pass (as must a caller of ProbePass).
  void SetNextWait(uint32_t ms) { nextWait_ = ms; }
  // Splits the passes between `senders` senders from now on, as Work does from the
  // setting (at most those with sockets): for tests that call ProbePass themselves.
  void UseSenders(uint32_t senders);

  // For the load run: passes run, the longest one in ms, requests that failed to go.
  uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }
  uint32_t LongestPassMs() const { return longestPass_.load(std::memory_order_relaxed); }
  uint64_t FailedSends() const { return failedSends_.load(std::memory_order_relaxed); }
  // How long one wait for room may last (kRoomWaitMaxMs unless a test says otherwise).
  void SetRoomWaitLimitMs(uint32_t ms) { roomWaitMaxMs_ = ms; }
  // Times a pass waited for room in the receive queue, and how many of those gave up.
  uint64_t RoomWaits() const { return roomWaits_.load(std::memory_order_relaxed); }
  uint64_t RoomWaitsGivenUp() const { return roomGiveUps_.load(std::memory_order_relaxed); }
  // How the passes keep the hosts' intervals; Read from any thread.
  const PassLateness& Lateness() const { return lateness_; }

 private:
  enum ReadMark { kNotAsked, kMarked, kUnmarked };
  // One sender: its sockets, its identifier and sequences, what it draws its random
  // bytes from and builds its large requests in.
  struct Sender {
    IcmpSocket* socket = nullptr;
    IcmpSocket* socket6 = nullptr;
    uint32_t index = 0;  // its identifier
    RequestSequences* sequences = nullptr;
    RandomStream random;
    // The random bits of the next request's sequence draws, taken one request ahead so
    // that their first candidate's table entries are on their way meanwhile.
    uint64_t nextDraws = random.Next64();
    // Requests whose packetSize is not 12 are built here; only the first 20 bytes are
    // ever written, so the filler stays zero.
    alignas(8) uint8_t sendBuffer[kPacketBufferSize] = {};
    bool active = false;  // its sockets take in replies (never parked again)
    // The slots of its part of a pass that fall due within kDueHoldMs (room reserved
    // for its share of the table, so that a pass allocates nothing).
    std::vector<uint32_t> held;
  };
  // What one sender's part of a pass carries from host to host.
  struct PassContext {
    HostGroup& group;
    int groupIndex;
    MessageTarget& window;
    uint32_t timeoutByte;  // the random signature byte a timeout changes
    Tick now;              // the pass's tick, moved on by each send
    uint64_t share;        // sends left for hosts that are not on time
    Sender* sender = nullptr;
    uint32_t nextWait = kMaxPassPeriodMs;  // this part's nextWait
    uint32_t sinceLook = 0;                // sends since the receive queue was last looked at
    bool watchRoom = true;                 // false once the receiver failed to make room
    ReadMark read = kNotAsked;             // how far the receiver has read: asked once, when needed
    Tick readUntil = 0;
    ReadMark read6 = kNotAsked;  // the same for the IPv6 socket's receiver
    Tick readUntil6 = 0;
    double perMs = 0;       // a full walk sums the hosts' send rates here
    bool sumRate = false;   // this pass is a full walk
    bool fullWalk = false;  // every host is visited
    bool hold = false;      // hosts about to fall due are held (kDueHoldMs)
    LatenessTotals lateness{};
  };
  // A pass's part for the helpers: set before they are let go, read until they end.
  struct PassJob {
    PassContext* parts[kMaxProbeThreads] = {};
    uint32_t senders = 1;
  };
  // When a host is next worth a visit (0: at the next pass) and when its next send is
  // due (0: none known), for the passes between two full walks.
  struct Revisit {
    Tick visit = 0;
    Tick sendAt = 0;
  };
  // SendEcho on the given sender's sockets.
  long SendBy(Sender& sender, HostRecord& host, int groupIndex, uint32_t slot, Tick now);
  // SendBy for one family (the ICMPv6 request when ipv6).
  template <bool ipv6>
  long SendRequest(Sender& sender, HostRecord& host, int groupIndex, uint32_t slot, Tick now);
  // One host's part of ProbePass.
  Revisit VisitHost(PassContext& pass, uint32_t i);
  // One sender's part of a pass: the slots SenderOfSlot gives it among `senders`.
  void WalkPart(PassContext& pass, uint32_t senders);
  // Holds slot i for the end of the part when its next send, due at sendAt (0: none
  // known), falls within kDueHoldMs of the part's tick. Not for a host sent to in
  // this pass: it gets no second request.
  void HoldIfDueSoon(PassContext& pass, uint32_t i, Tick sendAt);
  // The end of a part: each host held during its walk is visited again once it has
  // fallen due (in the order they were held).
  void SendHeld(PassContext& pass);
  // Picks the senders for the next pass (the setting, the rate, the sockets) and makes
  // sure each has its helper thread and its sockets take in replies.
  void ChooseSenders();
  void StartHelpers(uint32_t senders);
  void StopHelpers();
  void HelperLoop(uint32_t index);
  // A sequence for the next request of `slot`, drawn at random from those that no
  // other host's outstanding request of the same sender holds.
  uint16_t DrawSequence(Sender& sender, int groupIndex, uint32_t slot, Tick now, uint32_t timeout);
  IcmpSocket& socket_;
  IcmpSocket* socket6_ = nullptr;
  int groupIndex_;
  std::vector<std::unique_ptr<Sender>> senderList_;  // [0] is the worker's own
  std::atomic<uint32_t> threadSetting_{0};
  std::atomic<uint32_t> senders_{1};
  uint32_t forcedSenders_ = 0;  // UseSenders, 0: from the setting
  // The helpers: thread k runs sender k's part of each pass.
  std::vector<std::thread> helpers_;
  struct HelperGo {
    std::binary_semaphore go{0};
  };
  std::unique_ptr<HelperGo[]> helperGo_;
  std::counting_semaphore<kMaxProbeThreads> helpersDone_{0};
  std::atomic<bool> helpersStop_{false};
  PassJob job_;
  uint32_t nextWait_ = kMaxPassPeriodMs;
  HostGroup* readerGroup_ = nullptr;
  int readerId_ = -1;
  Tick lastPass_ = 0;
  bool passedBefore_ = false;
  // The send rate (requests per ms) the last pass summed, over a table of ratedCount_.
  double perMs_ = 0;
  uint32_t ratedCount_ = 0;
  bool rateKnown_ = false;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint32_t> longestPass_{0};
  std::atomic<uint64_t> failedSends_{0};
  // Per slot, for the passes between two full walks: the tick from which a visit can
  // change something (0: every pass) and the tick of the host's next send (0: none).
  std::vector<Tick> visitAt_;
  std::vector<Tick> sendAt_;
  std::vector<HostRecord*> seenRecord_;  // compared only, never followed
  Tick nextFullWalk_ = 0;
  uint32_t roomWaitMaxMs_ = kRoomWaitMaxMs;
  std::atomic<uint64_t> roomWaits_{0};
  std::atomic<uint64_t> roomGiveUps_{0};
  PassLateness lateness_;
};

}  // namespace hw
