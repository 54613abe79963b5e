#include "probe/PingSender.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/Messages.h"
#include "probe/HostState.h"

namespace hw {

CPingSender::CPingSender(IcmpSocket& socket, int groupIndex, IcmpSocket* socket6)
    : socket_(socket),
      socket6_(socket6),
      groupIndex_(groupIndex),
      helperGo_(std::make_unique<HelperGo[]>(kMaxProbeThreads)) {
  auto first = std::make_unique<Sender>();
  first->socket = &socket;
  first->socket6 = socket6;
  first->sequences = &requestSequences;
  first->active = true;
  senderList_.push_back(std::move(first));
  SetPeriod(kMinPassPeriodMs);
}

CPingSender::~CPingSender() { StopHelpers(); }

void CPingSender::AddSender(IcmpSocket& socket, IcmpSocket* socket6) {
  if (senderList_.size() >= kMaxProbeThreads) return;
  auto sender = std::make_unique<Sender>();
  sender->index = static_cast<uint32_t>(senderList_.size());
  sender->socket = &socket;
  sender->socket6 = socket6;
  // Parked until a pass first needs this sender.
  socket.SetIdentifier(static_cast<uint16_t>(sender->index));
  socket.SetReceiving(false);
  if (socket6 != nullptr) {
    socket6->SetIdentifier(static_cast<uint16_t>(sender->index));
    socket6->SetReceiving(false);
  }
  PrepareSequences(sender->index + 1);
  sender->sequences = SequencesOf(sender->index);
  senderList_.push_back(std::move(sender));
}

uint32_t CPingSender::SendersFor(uint32_t setting, double perSecond, uint32_t current, uint32_t withSockets,
                                 uint32_t cores) {
  const uint32_t most = std::max<uint32_t>(1, std::min({withSockets, cores, kMaxProbeThreads}));
  if (setting != 0) return std::min(setting, most);
  uint32_t need = static_cast<uint32_t>(std::ceil(perSecond / kProbesPerSender));
  need = std::clamp<uint32_t>(need, 1, most);
  current = std::clamp<uint32_t>(current, 1, most);
  if (need >= current) return need;
  // Fewer only once the rate lies well within what one sender fewer does.
  while (current > need && perSecond * 100 < double{kProbesPerSender} * (current - 1) * kSenderShrinkPercent) {
    --current;
  }
  return current;
}

void CPingSender::UseSenders(uint32_t senders) {
  forcedSenders_ = std::clamp<uint32_t>(senders, 1, static_cast<uint32_t>(senderList_.size()));
  ChooseSenders();
}

void CPingSender::ChooseSenders() {
  uint32_t withSockets = 0;
  while (withSockets < senderList_.size() && senderList_[withSockets]->socket->IsOpen()) ++withSockets;
  uint32_t n = forcedSenders_;
  if (n == 0) {
    n = SendersFor(threadSetting_.load(std::memory_order_relaxed), rateKnown_ ? perMs_ * 1000 : 0,
                   senders_.load(std::memory_order_relaxed), withSockets, CoresAllowed());
  }
  n = std::clamp<uint32_t>(n, 1, std::max<uint32_t>(1, static_cast<uint32_t>(senderList_.size())));
  for (uint32_t k = 1; k < n; ++k) {
    Sender& sender = *senderList_[k];
    if (sender.active) continue;
    // Its sockets take in replies from now on, and keep doing so: a request of it may
    // still be out when the table needs fewer senders again.
    sender.socket->SetReceiving(true);
    if (sender.socket6 != nullptr) sender.socket6->SetReceiving(true);
    sender.active = true;
  }
  StartHelpers(n);
  senders_.store(n, std::memory_order_relaxed);
}

void CPingSender::StartHelpers(uint32_t senders) {
  // Helper k - 1 runs sender k's part; made once, when a pass first needs it.
  while (helpers_.size() + 1 < senders) {
    const uint32_t index = static_cast<uint32_t>(helpers_.size()) + 1;
    helpers_.emplace_back([this, index] { HelperLoop(index); });
  }
}

void CPingSender::StopHelpers() {
  if (helpers_.empty()) return;
  helpersStop_.store(true, std::memory_order_release);
  for (size_t k = 0; k < helpers_.size(); ++k) helperGo_[k + 1].go.release();
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
  helpersStop_.store(false, std::memory_order_release);
}

void CPingSender::HelperLoop(uint32_t index) {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kProbeWorkerNice);
  for (;;) {
    helperGo_[index].go.acquire();
    if (helpersStop_.load(std::memory_order_acquire)) return;
    WalkPart(*job_.parts[index], job_.senders);
    helpersDone_.release();
  }
}

int CPingSender::Init() {
  // The receiver must never wait for the CPU while replies fill its buffer, the
  // passes can: a request that leaves a few milliseconds late is stamped when it
  // leaves. Only this thread yields (raising one's own nice value needs no privilege).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kProbeWorkerNice);
  return socket_.Open();
}

int CPingSender::Exit() {
  StopHelpers();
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
    ChooseSenders();
    // A table that grew since the last pass gets room for its replies first: each
    // sender's sockets for its share.
    const uint32_t senders = senders_.load(std::memory_order_relaxed);
    const uint32_t count = group->count.load(std::memory_order_acquire);
    const uint32_t share = senders <= 1 ? count : (count + senders - 1) / senders + kSenderSlotBlock;
    for (uint32_t k = 0; k < senders; ++k) {
      senderList_[k]->socket->SizeBuffersFor(share);
      if (senderList_[k]->socket6 != nullptr) senderList_[k]->socket6->SizeBuffersFor(share);
    }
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

uint16_t CPingSender::DrawSequence(Sender& sender, int groupIndex, uint32_t slot, Tick now, uint32_t timeout) {
  // Only group 0's requests are matched; each sender's sequences are its own.
  HostGroup* group = GroupAt(groupIndex);
  if (group == nullptr) return static_cast<uint16_t>(slot);
  RequestSequences& requestSequences = *sender.sequences;
  const uint32_t count = group->count.load(std::memory_order_acquire);
  // A holder with a request out keeps its sequence until that request ends; with most
  // of a full table waiting, a few draws still find a free one nearly always, and
  // otherwise the host keeps the sequence it has. (A holder that belongs to another
  // sender now holds no request of this one's; looking at it only costs a draw.)
  uint16_t sequence = requestSequences.SequenceOf(slot);
  uint64_t draws = sender.nextDraws;
  sender.nextDraws = sender.random.Next64();
  requestSequences.Prefetch(static_cast<uint16_t>(sender.nextDraws));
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
  return SendBy(*senderList_[0], host, groupIndex, slot, now);
}

long CPingSender::SendBy(Sender& sender, HostRecord& host, int groupIndex, uint32_t slot, Tick now) {
  // Each family's request is its own instance of SendRequest, so the IPv4 one is the
  // code it always was.
  if (__builtin_expect(host.family.load(std::memory_order_relaxed) == kFamilyIpv6, 0)) {
    return SendRequest<true>(sender, host, groupIndex, slot, now);
  }
  return SendRequest<false>(sender, host, groupIndex, slot, now);
}

template <bool ipv6>
long CPingSender::SendRequest(Sender& sender, HostRecord& host, int groupIndex, uint32_t slot, Tick now) {
  const uint16_t sequence = DrawSequence(sender, groupIndex, slot, now, host.timeout.load(std::memory_order_relaxed));
  uint8_t header[kEchoHeaderSize] = {ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest, 0, 0, 0};
  // The identifier names the sender whose socket takes the reply (group 0 is the
  // only group; the first sender's is 0).
  header[4] = static_cast<uint8_t>(sender.index);
  header[5] = static_cast<uint8_t>(sender.index >> 8);
  header[6] = static_cast<uint8_t>(sequence);
  header[7] = static_cast<uint8_t>(sequence >> 8);
  host.echoHeader.store(LoadHeader(header), std::memory_order_relaxed);
  host.replyTick.store(0, std::memory_order_relaxed);
  uint32_t pid = sender.socket->ProcessId();
  for (int i = 0; i < 4; ++i) host.signature[i].store(static_cast<uint8_t>(pid >> (8 * i)), std::memory_order_relaxed);
  // Fresh random bytes for every request: a reply captured earlier answers none later.
  uint64_t fresh = sender.random.Next64();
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
  uint8_t* message = packetSize == kSignatureSize ? small : sender.sendBuffer;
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
    if (fits && sender.socket6 != nullptr) sent = sender.socket6->SendTo6(message, length, host.Ipv6Address());
  } else {
    sent = fits ? sender.socket->SendTo(message, length, host.ipAddress.load(std::memory_order_relaxed)) : -1;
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
  if (pass.sumRate) pass.perMs += h.SendsPerMs();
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
    // The receiver of the socket that carried the request (of the host's own family,
    // and of the sender that sent it: another one's if the host changed hands since)
    // decides how far the replies are read.
    Sender* by = pass.sender;
    const uint32_t sentBy = static_cast<uint16_t>(h.echoHeader.load(std::memory_order_relaxed) >> 32);
    if (sentBy != by->index && sentBy < senderList_.size()) by = senderList_[sentBy].get();
    const bool ipv6 = by->socket6 != nullptr && h.IsIpv6();
    ReadMark own = kNotAsked;
    Tick ownUntil = 0;
    ReadMark& read = by != pass.sender ? own : ipv6 ? pass.read6 : pass.read;
    Tick& readUntil = by != pass.sender ? ownUntil : ipv6 ? pass.readUntil6 : pass.readUntil;
    if (read == kNotAsked) read = (ipv6 ? *by->socket6 : *by->socket).ReadUntil(&readUntil) ? kMarked : kUnmarked;
    if (read == kMarked && TickBefore(readUntil, pending + h.timeout) && waited - h.timeout < kMaxReadLagMs) {
      pass.nextWait = kMinPassPeriodMs;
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
  bool sentNow = false;
  // lastSendTick 0 is a host never sent to: due at once, whatever the tick count.
  if (last == 0 || elapsed >= h.interval) {
    // A host that fell due since about the last pass goes at once, so it keeps its
    // interval; one never sent, or overdue after a pause or a stall, waits for the
    // share.
    bool onTime = last != 0 && elapsed - h.interval < kMaxShareMs;
    if (!onTime) {
      if (pass.share == 0) {
        pass.nextWait = kMinPassPeriodMs;  // due: it goes with the next pass's share
        return next;
      }
      --pass.share;
    }
    Tick due = last + h.interval;
    const Tick repliedAt = h.replyTick.load(std::memory_order_relaxed);
    // The round trip is measured from the moment this request goes out, not from
    // the start of the pass.
    Sender& sender = *pass.sender;
    const long sent = SendBy(sender, h, pass.groupIndex, i, GetTickCount());
    sentNow = true;
    if (sent >= 0 && pass.watchRoom && ++pass.sinceLook >= kRoomCheckSends) {
      pass.sinceLook = 0;
      pass.watchRoom = WaitForReceiveRoom(sender.socket6 != nullptr && h.IsIpv6() ? *sender.socket6 : *sender.socket);
    }
    now = h.lastSendTick.load(std::memory_order_relaxed);
    lateness_.Sent(i, now, last, due, h.interval, repliedAt, pass.lateness);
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
  if (wait < pass.nextWait) pass.nextWait = wait;
  if (!sentNow && wait > 0) HoldIfDueSoon(pass, i, now + wait);
  if (h.pendingSince.load(std::memory_order_relaxed) != 0) {
    // Sent just now: next seen at its deadline, or when it falls due if answered.
    next.visit = now + std::min<uint32_t>(h.timeout, wait);
    next.sendAt = now + wait;
  } else if (wait > 0) {
    next.visit = next.sendAt = now + wait;
  }
  return next;
}

void CPingSender::WalkPart(PassContext& pass, uint32_t senders) {
  const uint32_t self = pass.sender->index;
  const uint32_t stride = senders * kSenderSlotBlock;
  for (uint32_t block = self * kSenderSlotBlock; block < pass.group.count.load(std::memory_order_acquire);
       block += stride) {
    for (uint32_t i = block; i < block + kSenderSlotBlock && i < pass.group.count.load(std::memory_order_acquire);
         ++i) {
      bool remembered = i < visitAt_.size();
      HostRecord* record = pass.group.Slot(i);
      // A host with nothing to do before its visit tick is passed by without touching
      // its record; its next send still sets the period. A slot that holds another
      // record than at its last visit is visited.
      if (!pass.fullWalk && remembered && visitAt_[i] != 0 && seenRecord_[i] == record &&
          TickBefore(pass.now, visitAt_[i])) {
        if (sendAt_[i] != 0 && sendAt_[i] - pass.now < pass.nextWait) pass.nextWait = sendAt_[i] - pass.now;
        HoldIfDueSoon(pass, i, sendAt_[i]);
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
  }
  SendHeld(pass);
}

void CPingSender::HoldIfDueSoon(PassContext& pass, uint32_t i, Tick sendAt) {
  // A slot beyond what the pass remembers (the table grew meanwhile) is seen at the
  // next pass.
  if (!pass.hold || sendAt == 0 || i >= sendAt_.size()) return;
  if (TickBefore(pass.now, sendAt) && sendAt - pass.now <= kDueHoldMs) pass.sender->held.push_back(i);
}

void CPingSender::SendHeld(PassContext& pass) {
  std::vector<uint32_t>& held = pass.sender->held;
  pass.hold = false;
  for (uint32_t i : held) {
    if (stopRequested.load(std::memory_order_relaxed)) break;
    HostRecord* record = pass.group.Slot(i);
    // The tick it falls due, as its visit found it; the wait is bounded in real time
    // too, should the tick count stand still.
    const Tick due = sendAt_[i];
    const int64_t giveUp = MonotonicNs() + int64_t{kDueHoldMs + 1} * 1000000;
    for (Tick now = GetTickCount(); due != 0 && TickBefore(now, due); now = GetTickCount()) {
      if (MonotonicNs() >= giveUp) break;
      timespec step{0, 200000};
      nanosleep(&step, nullptr);
    }
    pass.now = GetTickCount();
    Revisit next = VisitHost(pass, i);
    seenRecord_[i] = record;
    visitAt_[i] = next.visit;
    sendAt_[i] = next.sendAt;
  }
  held.clear();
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
  uint32_t sinceLast = passedBefore_ ? TickElapsed(lastPass_, now) : kMinPassPeriodMs;
  sinceLast = std::clamp(sinceLast, kMinPassPeriodMs, kMaxShareMs);
  lastPass_ = now;
  passedBefore_ = true;
  const uint64_t share = static_cast<uint64_t>(perMs_ * sinceLast * 1.25) + kMinSendBurst;

  // The senders' parts: each gets its slots and its part of the share. They run side
  // by side, the worker's own part on this thread, and all have ended before the pass
  // goes on, so the next pass may hand the slots out differently.
  const uint32_t senders =
      std::clamp<uint32_t>(senders_.load(std::memory_order_relaxed), 1, static_cast<uint32_t>(senderList_.size()));
  std::optional<PassContext> parts[kMaxProbeThreads];
  for (uint32_t k = 0; k < senders; ++k) {
    const uint64_t partShare = share / senders + (k < share % senders ? 1 : 0);
    parts[k].emplace(PassContext{group, groupIndex, *window, timeoutByte, now, partShare});
    parts[k]->sender = senderList_[k].get();
    parts[k]->nextWait = nextWait_;
    parts[k]->sumRate = fullWalk;
    parts[k]->fullWalk = fullWalk;
    parts[k]->hold = !TickClock::IsFrozen();
    // A part holds at most its own slots: whole blocks, one more than its even share.
    parts[k]->sender->held.reserve(count / senders + 2 * kSenderSlotBlock);
  }
  if (senders > 1) {
    for (uint32_t k = 0; k < senders; ++k) job_.parts[k] = &*parts[k];
    job_.senders = senders;
    for (uint32_t k = 1; k < senders; ++k) helperGo_[k].go.release();
  }
  WalkPart(*parts[0], senders);
  for (uint32_t k = 1; k < senders; ++k) helpersDone_.acquire();
  double nextPerMs = 0;
  for (uint32_t k = 0; k < senders; ++k) {
    PassContext& part = *parts[k];
    nextPerMs += part.perMs;
    if (part.nextWait < nextWait_) nextWait_ = part.nextWait;
    if (TickBefore(now, part.now)) now = part.now;
    lateness_.Add(part.lateness);
  }
  if (fullWalk) {
    perMs_ = nextPerMs;
    ratedCount_ = count;
    rateKnown_ = true;
  }
  lateness_.Publish();
  return window->Send(WM_PASS_END, now, groupIndex) != 0 ? kPassEndRefused : kPassDone;
}

}  // namespace hw
