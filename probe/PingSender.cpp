#include "probe/PingSender.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/Messages.h"

namespace hw {

CPingSender::CPingSender(IcmpSocket& socket, int groupIndex) : socket_(socket), groupIndex_(groupIndex) {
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
  if (readerGroup_ != nullptr && groupIndex_ >= 0 && groupIndex_ < kMaxGroups &&
      readerGroup_ == hostGroups[groupIndex_]) {
    readerGroup_->UnregisterReader(readerId_);
  }
  readerGroup_ = nullptr;
  readerId_ = -1;
  return 0;
}

void CPingSender::Work() {
  nextWait_ = kMaxPassPeriodMs;
  if (groupIndex_ >= 0 && groupIndex_ < kMaxGroups && hostGroups[groupIndex_] != nullptr) {
    // A table that grew since the last pass gets room for its replies first.
    socket_.SizeBuffersFor(hostGroups[groupIndex_]->count.load(std::memory_order_acquire));
    Tick start = GetTickCount();
    ProbePass(*hostGroups[groupIndex_], groupIndex_, start);
    uint32_t took = TickElapsed(start, GetTickCount());
    if (took > longestPass_.load(std::memory_order_relaxed)) longestPass_.store(took, std::memory_order_relaxed);
    passes_.fetch_add(1, std::memory_order_relaxed);
  }
  SetPeriod(nextWait_ <= kMinPassPeriodMs ? kMinPassPeriodMs : nextWait_);
}

long CPingSender::SendEcho(HostRecord& host, int groupIndex, uint32_t slot, Tick now) {
  uint8_t header[kEchoHeaderSize] = {kIcmpEchoRequest, 0, 0, 0};
  header[4] = static_cast<uint8_t>(groupIndex);
  header[5] = static_cast<uint8_t>(groupIndex >> 8);
  header[6] = static_cast<uint8_t>(slot);
  header[7] = static_cast<uint8_t>(slot >> 8);
  host.echoHeader.store(LoadHeader(header), std::memory_order_relaxed);
  host.replyTick.store(0, std::memory_order_relaxed);
  uint32_t pid = socket_.ProcessId();
  for (int i = 0; i < 4; ++i) host.signature[i].store(static_cast<uint8_t>(pid >> (8 * i)), std::memory_order_relaxed);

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
  uint16_t checksum = InternetChecksum(message, length);
  message[2] = static_cast<uint8_t>(checksum);
  message[3] = static_cast<uint8_t>(checksum >> 8);
  host.echoHeader.store(LoadHeader(message), std::memory_order_release);

  host.sentCount.fetch_add(1, std::memory_order_relaxed);
  // A request larger than the packet buffer fails like one larger than the IP limit,
  // which sendto refuses.
  long sent = fits ? socket_.SendTo(message, length, host.ipAddress.load(std::memory_order_relaxed)) : -1;
  if (sent < 0) {
    // pendingSince stays set: the request ends as a timeout at a later pass.
    host.sentCount.fetch_sub(1, std::memory_order_relaxed);
    failedSends_.fetch_add(1, std::memory_order_relaxed);
    return -1;
  }
  return sent;
}

int CPingSender::ProbePass(HostGroup& group, int groupIndex, Tick now) {
  if (&group != readerGroup_) {
    readerGroup_ = &group;
    readerId_ = group.RegisterReader();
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
  // since the last pass.
  double perMs = 0;
  for (uint32_t i = 0; i < group.count.load(std::memory_order_acquire); ++i) {
    HostRecord* host = group.Slot(i);
    if (host == nullptr || host->IsDeleted() || host->ipAddress.load(std::memory_order_relaxed) == 0 ||
        (host->options & kHostOptionSuspended) != 0) {
      continue;
    }
    perMs += 1.0 / std::max<uint32_t>(host->interval, 1);
  }
  uint32_t sinceLast = passedBefore_ ? TickElapsed(lastPass_, now) : kMinPassPeriodMs;
  sinceLast = std::clamp(sinceLast, kMinPassPeriodMs, kMaxShareMs);
  uint64_t share = static_cast<uint64_t>(perMs * sinceLast * 1.25) + kMinSendBurst;
  lastPass_ = now;
  passedBefore_ = true;
  // How far the receiver has read: asked once, when the first request is due to end.
  enum { kNotAsked, kMarked, kUnmarked } read = kNotAsked;
  Tick readUntil = 0;
  for (uint32_t i = 0; i < group.count.load(std::memory_order_acquire); ++i) {
    HostRecord* host = group.Slot(i);
    if (host == nullptr || host->IsDeleted() || host->ipAddress.load(std::memory_order_relaxed) == 0) continue;
    HostRecord& h = *host;
    Tick pending = h.pendingSince.load(std::memory_order_acquire);
    if (pending != 0) {
      // A reply matched in time and not yet accounted by the window thread is no
      // timeout, however long the window takes to get to it.
      if (h.replyTick.load(std::memory_order_acquire) != 0) continue;
      // Wrapping: pendingSince + timeout > now in plain unsigned arithmetic would end a
      // request sent shortly before the wrap of the tick count at once.
      uint32_t waited = TickElapsed(pending, now);
      if (waited < h.timeout) continue;
      if (read == kNotAsked) read = socket_.ReadUntil(&readUntil) ? kMarked : kUnmarked;
      if (read == kMarked && TickBefore(readUntil, pending + h.timeout) && waited - h.timeout < kMaxReadLagMs) {
        nextWait_ = kMinPassPeriodMs;
        continue;
      }
      // Its reply may have been matched while the receiver's progress was read.
      if (h.replyTick.load(std::memory_order_acquire) != 0) continue;
      h.pendingSince.store(0, std::memory_order_release);
      h.probeResult.store(kProbeTimedOut, std::memory_order_relaxed);
      if (h.lastOutcome.load(std::memory_order_relaxed) == 0) {
        h.runLength.fetch_add(1, std::memory_order_relaxed);
      } else {
        h.lastOutcome.store(0, std::memory_order_relaxed);
        h.runLength.store(0, std::memory_order_relaxed);
      }
      window->Post(WM_PING_TIMEOUT, i, static_cast<LPARAM>(i));
      h.signature[4 + timeoutByte].fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if ((h.options & kHostOptionSuspended) != 0) continue;
    Tick last = h.lastSendTick.load(std::memory_order_relaxed);
    uint32_t elapsed = TickElapsed(last, now);
    // lastSendTick 0 is a host never sent to: due at once, whatever the tick count.
    if (last == 0 || elapsed >= h.interval) {
      // A host that fell due since about the last pass goes at once, so it keeps its
      // interval; one never sent, or overdue after a pause or a stall, waits for the
      // share.
      bool onTime = last != 0 && elapsed - h.interval < kMaxShareMs;
      if (!onTime) {
        if (share == 0) {
          nextWait_ = kMinPassPeriodMs;  // due: it goes with the next pass's share
          continue;
        }
        --share;
      }
      // The round trip is measured from the moment this request goes out, not from
      // the start of the pass.
      SendEcho(h, groupIndex, i, GetTickCount());
      now = h.lastSendTick.load(std::memory_order_relaxed);
      elapsed = 0;
    }
    uint32_t wait = h.interval > elapsed ? h.interval - elapsed : 0;
    if (wait < nextWait_) nextWait_ = wait;
  }
  return window->Send(WM_PASS_END, now, groupIndex) != 0 ? kPassEndRefused : kPassDone;
}

}  // namespace hw
