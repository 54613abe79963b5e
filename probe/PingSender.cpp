#include "probe/PingSender.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/Messages.h"
#include "probe/HostState.h"

namespace hw {

CPingSender::CPingSender(IcmpSocket& socket, int groupIndex, IcmpSocket* socket6)
    : socket_(socket), socket6_(socket6), groupIndex_(groupIndex) {
  SetPeriod(kMinPassPeriodMs);
}

CPingSender::~CPingSender() = default;

int CPingSender::Init() {
  // The receiver must never wait for the CPU while replies fill its buffer, the
  // passes can: a request that leaves a few milliseconds late is stamped when it
  // leaves. Only this thread yields (raising one's own nice value needs no privilege).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kProbeWorkerNice);
  return socket_.Open();
}

int CPingSender::Exit() {
  if (readerGroup_ != nullptr && readerGroup_ == GroupAt(groupIndex_)) {
    readerGroup_->UnregisterReader(readerId_);
  }
  readerGroup_ = nullptr;
  readerId_ = -1;
  return 0;
}

void CPingSender::Work() {
  nextWait_ = kMaxPassPeriodMs;
  if (HostGroup* group = GroupAt(groupIndex_)) {
    // A table that grew since the last pass gets room for its replies first.
    socket_.SizeBuffersFor(group->count.load(std::memory_order_acquire));
    if (socket6_ != nullptr) socket6_->SizeBuffersFor(group->count.load(std::memory_order_acquire));
    Tick start = GetTickCount();
    if (ProbePass(*group, groupIndex_, start) == kPassRefused) lateness_.Pause();
    uint32_t took = TickElapsed(start, GetTickCount());
    if (took > longestPass_.load(std::memory_order_relaxed)) longestPass_.store(took, std::memory_order_relaxed);
    passes_.fetch_add(1, std::memory_order_relaxed);
  }
  SetPeriod(nextWait_ <= kMinPassPeriodMs ? kMinPassPeriodMs : nextWait_);
}

namespace {

// The deadline of a sequence's last request shows it still out only while that
// deadline lies a little ahead (the longest timeout a user sets in practice); one far
// ahead is a deadline so old that the tick count has wrapped past it, or the holder's
// timeout is huge: either way its record decides.
constexpr uint32_t kBusyFilterSpanMs = 600000;

bool SurelyBusy(Tick deadline, Tick now) {
  return TickBefore(now, deadline) && TickElapsed(now, deadline) <= kBusyFilterSpanMs;
}

}  // namespace

uint16_t CPingSender::DrawSequence(int groupIndex, uint32_t slot, Tick now, uint32_t timeout) {
  // Only group 0's requests are matched (identifier 0); the sequences are its own.
  HostGroup* group = GroupAt(groupIndex);
  if (group == nullptr) return static_cast<uint16_t>(slot);
  const uint32_t count = group->count.load(std::memory_order_acquire);
  // A holder with a request out keeps its sequence until that request ends; with most
  // of a full table waiting, a few draws still find a free one nearly always, and
  // otherwise the host keeps the sequence it has.
  uint16_t sequence = requestSequences.SequenceOf(slot);
  uint64_t draws = random_.Next64();
  for (int draw = 0; draw < 4; ++draw, draws >>= 16) {
    const uint16_t drawn = static_cast<uint16_t>(draws);
    if (drawn != sequence && SurelyBusy(requestSequences.BusyUntil(drawn), now)) continue;
    uint32_t holder = requestSequences.SlotOf(drawn);
    if (holder != slot) {
      HostRecord* other = holder < count ? group->Slot(holder) : nullptr;
      if (other != nullptr && !other->IsDeleted() && other->pendingSince.load(std::memory_order_acquire) != 0) continue;
      requestSequences.Exchange(slot, drawn);
    }
    sequence = drawn;
    break;
  }
  requestSequences.SetBusyUntil(sequence, now + timeout);
  return sequence;
}

long CPingSender::SendEcho(HostRecord& host, int groupIndex, uint32_t slot, Tick now) {
  // Each family's request is its own instance of SendRequest, so the IPv4 one is the
  // code it always was.
  if (__builtin_expect(host.family.load(std::memory_order_relaxed) == kFamilyIpv6, 0)) {
    return SendRequest<true>(host, groupIndex, slot, now);
  }
  return SendRequest<false>(host, groupIndex, slot, now);
}

template <bool ipv6>
long CPingSender::SendRequest(HostRecord& host, int groupIndex, uint32_t slot, Tick now) {
  const uint16_t sequence = DrawSequence(groupIndex, slot, now, host.timeout.load(std::memory_order_relaxed));
  uint8_t header[kEchoHeaderSize] = {ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest, 0, 0, 0};
  header[4] = static_cast<uint8_t>(groupIndex);
  header[5] = static_cast<uint8_t>(groupIndex >> 8);
  header[6] = static_cast<uint8_t>(sequence);
  header[7] = static_cast<uint8_t>(sequence >> 8);
  host.echoHeader.store(LoadHeader(header), std::memory_order_relaxed);
  host.replyTick.store(0, std::memory_order_relaxed);
  uint32_t pid = socket_.ProcessId();
  for (int i = 0; i < 4; ++i) host.signature[i].store(static_cast<uint8_t>(pid >> (8 * i)), std::memory_order_relaxed);
  // Fresh random bytes for every request: a reply captured earlier answers none later.
  uint64_t fresh = random_.Next64();
  for (size_t i = 4; i < kSignatureSize; ++i, fresh >>= 8) {
    host.signature[i].store(static_cast<uint8_t>(fresh), std::memory_order_relaxed);
  }

  // 0 means "nothing outstanding" and "never sent", so a send never records tick 0.
  if (now == 0) now = 1;
  host.pendingSince.store(now, std::memory_order_release);
  host.lastSendTick.store(now, std::memory_order_relaxed);

  uint8_t small[kEchoMinimum];
  uint32_t packetSize = host.packetSize;
  bool fits = packetSize <= kPacketBufferSize - kEchoHeaderSize;
  size_t length = kEchoHeaderSize + (fits ? packetSize : 0);
  uint8_t* message = packetSize == kSignatureSize ? small : sendBuffer_;
  std::memcpy(message, header, kEchoHeaderSize);
  for (size_t i = 0; i < kSignatureSize; ++i) {
    message[kEchoHeaderSize + i] = host.signature[i].load(std::memory_order_relaxed);
  }
  // ICMPv6: the kernel makes the checksum, over a pseudo header with the source address
  // it picks; the field goes out 0.
  uint16_t checksum = 0;
  if constexpr (!ipv6) checksum = InternetChecksum(message, length);
  message[2] = static_cast<uint8_t>(checksum);
  message[3] = static_cast<uint8_t>(checksum >> 8);
  host.echoHeader.store(LoadHeader(message), std::memory_order_release);

  // The round trip's start at full resolution, as close to the send as it can be.
  host.sendStampNs.store(StampNs(), std::memory_order_release);
  host.sentCount.fetch_add(1, std::memory_order_relaxed);
  // A request larger than the packet buffer fails like one larger than the IP limit,
  // which sendto refuses.
  long sent = -1;
  if constexpr (ipv6) {
    if (fits && socket6_ != nullptr) sent = socket6_->SendTo6(message, length, host.Ipv6Address());
  } else {
    sent = fits ? socket_.SendTo(message, length, host.ipAddress.load(std::memory_order_relaxed)) : -1;
  }
  if (sent < 0) {
    // pendingSince stays set: the request ends as a timeout at a later pass.
    host.sentCount.fetch_sub(1, std::memory_order_relaxed);
    failedSends_.fetch_add(1, std::memory_order_relaxed);
    return -1;
  }
  return sent;
}

namespace {

// How many records ahead a walk over the table prefetches.
constexpr uint32_t kPrefetchAhead = 8;

// Requests per ms that the probed hosts' intervals ask for.
double SendRate(HostGroup& group, uint32_t count) {
  double perMs = 0;
  for (uint32_t i = 0; i < count; ++i) {
    __builtin_prefetch(group.Slot(i + kPrefetchAhead));
    HostRecord* host = group.Slot(i);
    if (host == nullptr || host->IsDeleted()) continue;
    if (host->ipAddress.load(std::memory_order_relaxed) == 0 && !host->HasAddress()) continue;
    perMs += host->SendsPerMs();
  }
  return perMs;
}

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool CPingSender::WaitForReceiveRoom() { return WaitForReceiveRoom(socket_); }

bool CPingSender::WaitForReceiveRoom(IcmpSocket& socket) {
  int queued = 0, capacity = 0;
  if (!socket.ReceiveQueueFill(&queued, &capacity)) return false;
  if (queued < capacity / 2) return true;
  roomWaits_.fetch_add(1, std::memory_order_relaxed);
  int64_t giveUp = MonotonicNs() + int64_t{roomWaitMaxMs_} * 1000000;
  // Sleeping also leaves the receiver the CPU, should it be waiting for this one.
  timespec step{0, 100000};
  do {
    nanosleep(&step, nullptr);
    if (!socket.ReceiveQueueFill(&queued, &capacity)) return false;
    if (queued <= capacity / 4) return true;
  } while (MonotonicNs() < giveUp);
  roomGiveUps_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

CPingSender::Revisit CPingSender::VisitHost(PassContext& pass, uint32_t i) {
  Revisit next;
  Tick& now = pass.now;
  // The records lie apart in memory: the walk asks for a later one's first line
  // while it handles this one, rather than waiting for each in turn.
  __builtin_prefetch(pass.group.Slot(i + kPrefetchAhead));
  HostRecord* host = pass.group.Slot(i);
  if (host == nullptr || host->IsDeleted() ||
      (host->ipAddress.load(std::memory_order_relaxed) == 0 && !host->HasAddress())) {
    // A slot taken again, or an address resolved, is seen at the next full walk.
    next.visit = now + kFullWalkMs;
    return next;
  }
  HostRecord& h = *host;
  if (pass.perMs != nullptr) *pass.perMs += h.SendsPerMs();
  Tick pending = h.pendingSince.load(std::memory_order_acquire);
  if (pending != 0) {
    // A reply matched in time and not yet accounted by the window thread is no
    // timeout, however long the window takes to get to it.
    if (h.replyTick.load(std::memory_order_acquire) != 0) return next;
    // Wrapping: pendingSince + timeout > now in plain unsigned arithmetic would end a
    // request sent shortly before the wrap of the tick count at once.
    uint32_t waited = TickElapsed(pending, now);
    if (!IsOverTimeout(waited, h.timeout)) {
      // Nothing changes before the request's deadline, unless its reply is accounted
      // and the host falls due meanwhile.
      Tick deadline = pending + h.timeout;
      Tick due = h.lastSendTick.load(std::memory_order_relaxed) + h.interval;
      next.visit = TickBefore(now, due) && TickBefore(due, deadline) ? due : deadline;
      if (TickBefore(now, due)) next.sendAt = due;
      return next;
    }
    // The receiver of the host's own family decides how far the replies are read.
    const bool ipv6 = socket6_ != nullptr && h.IsIpv6();
    ReadMark& read = ipv6 ? pass.read6 : pass.read;
    Tick& readUntil = ipv6 ? pass.readUntil6 : pass.readUntil;
    if (read == kNotAsked) read = (ipv6 ? *socket6_ : socket_).ReadUntil(&readUntil) ? kMarked : kUnmarked;
    if (read == kMarked && TickBefore(readUntil, pending + h.timeout) && waited - h.timeout < kMaxReadLagMs) {
      nextWait_ = kMinPassPeriodMs;
      return next;
    }
    // Its reply may have been matched while the receiver's progress was read.
    if (h.replyTick.load(std::memory_order_acquire) != 0) return next;
    h.pendingSince.store(0, std::memory_order_release);
    h.probeResult.store(kProbeTimedOut, std::memory_order_relaxed);
    if (h.lastOutcome.load(std::memory_order_relaxed) == 0) {
      h.runLength.fetch_add(1, std::memory_order_relaxed);
    } else {
      h.lastOutcome.store(0, std::memory_order_relaxed);
      h.runLength.store(0, std::memory_order_relaxed);
    }
    pass.window.Post(WM_PING_TIMEOUT, i, static_cast<LPARAM>(i));
    h.signature[4 + pass.timeoutByte].fetch_add(1, std::memory_order_relaxed);
    return next;
  }
  if (h.IsSuspended() || (h.flags.load(std::memory_order_relaxed) & kHostFlagOtherShare) != 0) {
    next.visit = now + kFullWalkMs;  // resumed: seen at the next full walk
    return next;
  }
  Tick last = h.lastSendTick.load(std::memory_order_relaxed);
  uint32_t elapsed = TickElapsed(last, now);
  // lastSendTick 0 is a host never sent to: due at once, whatever the tick count.
  if (last == 0 || elapsed >= h.interval) {
    // A host that fell due since about the last pass goes at once, so it keeps its
    // interval; one never sent, or overdue after a pause or a stall, waits for the
    // share.
    bool onTime = last != 0 && elapsed - h.interval < kMaxShareMs;
    if (!onTime) {
      if (pass.share == 0) {
        nextWait_ = kMinPassPeriodMs;  // due: it goes with the next pass's share
        return next;
      }
      --pass.share;
    }
    Tick due = last + h.interval;
    const Tick repliedAt = h.replyTick.load(std::memory_order_relaxed);
    // The round trip is measured from the moment this request goes out, not from
    // the start of the pass.
    if (SendEcho(h, pass.groupIndex, i, GetTickCount()) >= 0 && pass.watchRoom && ++pass.sinceLook >= kRoomCheckSends) {
      pass.sinceLook = 0;
      pass.watchRoom = WaitForReceiveRoom(socket6_ != nullptr && h.IsIpv6() ? *socket6_ : socket_);
    }
    now = h.lastSendTick.load(std::memory_order_relaxed);
    lateness_.Sent(i, now, last, due, h.interval, repliedAt);
    // The next request is due one interval after this one was due, not after it went
    // out: the passes come on their own grid (50 ms at least) and may wake late, and
    // that lateness must not add up into a longer interval. lastSendTick keeps the
    // host's place in its schedule. A request so late that the next would follow
    // within half an interval (a stalled worker, a suspended machine) starts the
    // schedule afresh from its send, rather than a burst of requests catching up.
    if (last != 0 && TickElapsed(due, now) <= h.interval / 2) {
      h.lastSendTick.store(due == 0 ? 1 : due, std::memory_order_relaxed);
      elapsed = TickElapsed(due, now);
    } else {
      elapsed = 0;
    }
  }
  uint32_t wait = h.interval > elapsed ? h.interval - elapsed : 0;
  if (wait < nextWait_) nextWait_ = wait;
  if (h.pendingSince.load(std::memory_order_relaxed) != 0) {
    // Sent just now: next seen at its deadline, or when it falls due if answered.
    next.visit = now + std::min<uint32_t>(h.timeout, wait);
    next.sendAt = now + wait;
  } else if (wait > 0) {
    next.visit = next.sendAt = now + wait;
  }
  return next;
}

int CPingSender::ProbePass(HostGroup& group, int groupIndex, Tick now) {
  if (&group != readerGroup_) {
    readerGroup_ = &group;
    readerId_ = group.RegisterReader();
    rateKnown_ = false;
  }
  HostGroup::ReadScope scope(group, readerId_);
  MessageTarget* window = group.window.load(std::memory_order_acquire);
  if (window == nullptr) return kPassRefused;  // nobody would account the replies

  if (window->Send(WM_PASS_BEGIN, now, groupIndex) != 0) return kPassRefused;
  if (group.paused.load(std::memory_order_acquire) != 0) {
    // Paused after the view agreed: nothing is sent or judged. The end message still
    // goes out so that the view's passRunning does not stay set.
    window->Send(WM_PASS_END, now, groupIndex);
    return kPassDone;
  }
  // The timeout bumps the random byte picked by the window handle, as the view's
  // handle is the one value every pass of this group shares.
  uint32_t timeoutByte = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window) % 8);

  // This pass's share of the sends: what the hosts' intervals ask for in the time
  // since the last pass. The full walks sum that rate as they go; a first pass, or one
  // over a table that grew or shrank, sums it first.
  uint32_t count = group.count.load(std::memory_order_acquire);
  // A pass that comes a full walk's time or more after the last one (the tick count
  // jumped, the worker was held up) walks everything: the visit ticks left by the
  // last pass may lie so far back that they read as ahead.
  bool longGap = passedBefore_ && TickElapsed(lastPass_, now) >= kFullWalkMs;
  bool fullWalk = !rateKnown_ || count != ratedCount_ || longGap || !TickBefore(now, nextFullWalk_);
  if (!rateKnown_ || count != ratedCount_) perMs_ = SendRate(group, count);
  if (fullWalk) nextFullWalk_ = now + kFullWalkMs;
  lateness_.BeginPass(count);
  if (visitAt_.size() < count) {
    visitAt_.resize(count, 0);
    sendAt_.resize(count, 0);
    seenRecord_.resize(count, nullptr);
  }
  double perMs = perMs_;
  double nextPerMs = 0;
  uint32_t sinceLast = passedBefore_ ? TickElapsed(lastPass_, now) : kMinPassPeriodMs;
  sinceLast = std::clamp(sinceLast, kMinPassPeriodMs, kMaxShareMs);
  lastPass_ = now;
  passedBefore_ = true;
  PassContext pass{group,       groupIndex, *window,
                   timeoutByte, now,        static_cast<uint64_t>(perMs * sinceLast * 1.25) + kMinSendBurst};
  if (fullWalk) pass.perMs = &nextPerMs;
  for (uint32_t i = 0; i < group.count.load(std::memory_order_acquire); ++i) {
    bool remembered = i < visitAt_.size();
    HostRecord* record = group.Slot(i);
    // A host with nothing to do before its visit tick is passed by without touching
    // its record; its next send still sets the period. A slot that holds another
    // record than at its last visit is visited.
    if (!fullWalk && remembered && visitAt_[i] != 0 && seenRecord_[i] == record && TickBefore(pass.now, visitAt_[i])) {
      if (sendAt_[i] != 0 && sendAt_[i] - pass.now < nextWait_) nextWait_ = sendAt_[i] - pass.now;
      continue;
    }
    // By default the host is visited again at the next pass.
    Revisit next = VisitHost(pass, i);
    if (remembered) {
      seenRecord_[i] = record;
      visitAt_[i] = next.visit;
      sendAt_[i] = next.sendAt;
    }
  }
  now = pass.now;
  if (fullWalk) {
    perMs_ = nextPerMs;
    ratedCount_ = count;
    rateKnown_ = true;
  }
  lateness_.Publish();
  return window->Send(WM_PASS_END, now, groupIndex) != 0 ? kPassEndRefused : kPassDone;
}

}  // namespace hw
