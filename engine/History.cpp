/*
 * Gathers replies and request counts per host in memory, closes them into a batch for each minute
 * and writes the batches to history files, one per host identity. History::Reply collects round
 * trips, CloseMinute turns the counters into a HistoryBatch and pushes it, and CHistoryWriter::Run
 * hands queued batches to WriteHistoryBatch. There AggregateMinute makes the minute's entry, and a
 * finished hour is rolled up from the minutes in the file. Reply and CloseMinute share their
 * tables without a lock, so they must not run at the same time; the writer's mutex guards its
 * queue and notes.
 */
#include "engine/History.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <unordered_set>

#include "core/HostEntry.h"
#include "core/HostList.h"

namespace hw {
namespace {

// The value at which the cumulated weight reaches half the total.
uint32_t WeightedMedian(std::vector<std::pair<uint32_t, uint32_t>>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  uint64_t total = 0;
  for (const auto& [v, w] : values) total += w;
  uint64_t sum = 0;
  for (const auto& [v, w] : values) {
    sum += w;
    // Values (10, weight 1) and (20, weight 3) total 4: after 10 the doubled sum is 2, after 20 it
    // is 8, so 20 is returned. On an exact half the lower value wins.
    if (2 * sum >= total) return v;
  }
  return values.back().first;
}

// The nearest-rank percentile q (0 < q <= 1) of sorted values.
uint32_t Percentile(const std::vector<uint32_t>& sorted, double q) {
  // Adding just under 1 before truncating rounds up but tolerates a tiny floating-point excess: 10
  // values at 0.9 give rank 9, 11 values at 0.1 give rank 2. The list must not be empty, or the
  // clamp's bounds would be reversed.
  size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

// The key a history is filed under. An empty result means the host has no usable address, and
// CloseMinute then records nothing for it.
std::string HistoryIdentity(const HostRecord& host) {
  if (host.byHostName.load() != 0) return host.HostName();
  if (host.IsIpv6()) return host.Ipv6Address().IsZero() ? std::string() : Ipv6AddressText(host.Ipv6Address());
  uint32_t address = host.ipAddress.load();
  if (address == 0) return {};
  char text[INET_ADDRSTRLEN];
  in_addr a{address};
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

HistoryEntry AggregateMinute(int64_t minuteStart, uint32_t sent, std::vector<uint32_t>& roundTrips) {
  HistoryEntry e;
  e.time = minuteStart;
  e.received = static_cast<uint32_t>(roundTrips.size());
  // Requests and replies are counted apart, so sent is raised where needed to keep received from
  // exceeding it.
  e.sent = std::max(sent, e.received);
  if (roundTrips.empty()) return e;
  std::sort(roundTrips.begin(), roundTrips.end());
  size_t n = roundTrips.size();
  e.minUs = roundTrips.front();
  e.maxUs = roundTrips.back();
  // An even count averages the two middle values, summed in 64 bits because two large 32-bit
  // values could wrap.
  e.medianUs =
      n % 2 == 1 ? roundTrips[n / 2] : static_cast<uint32_t>((uint64_t{roundTrips[n / 2 - 1]} + roundTrips[n / 2]) / 2);
  e.p10Us = Percentile(roundTrips, 0.1);
  e.p90Us = Percentile(roundTrips, 0.9);
  return e;
}

HistoryEntry AggregateMinute(int64_t minuteStart, HistoryMinute& minute) {
  HistoryEntry e = AggregateMinute(minuteStart, minute.sent, minute.roundTrips);
  // More replies than kept round trips means the list is a sample: the exact count and extremes
  // replace the sample's, while the median and percentiles stay estimates from it.
  if (minute.received > e.received) {
    e.received = minute.received;
    e.sent = std::max(minute.sent, e.received);
    e.minUs = minute.minUs;
    e.maxUs = minute.maxUs;
  }
  return e;
}

HistoryEntry RollUpHour(int64_t hourStart, const std::vector<HistoryEntry>& minutes) {
  HistoryEntry h;
  h.time = hourStart;
  std::vector<std::pair<uint32_t, uint32_t>> medians, p10s, p90s;
  for (const HistoryEntry& m : minutes) {
    h.sent += m.sent;
    h.received += m.received;
    if (m.received == 0) continue;
    // An empty medians list marks the first answered minute, so the initial minUs is not taken for
    // a real minimum. Unanswered minutes were skipped above but still added to sent, so their loss
    // shows in the hour.
    h.minUs = medians.empty() ? m.minUs : std::min(h.minUs, m.minUs);
    h.maxUs = std::max(h.maxUs, m.maxUs);
    // Weighted by replies, so a minute with 60 replies counts for more than one with 2.
    medians.emplace_back(m.medianUs, m.received);
    p10s.emplace_back(m.p10Us, m.received);
    p90s.emplace_back(m.p90Us, m.received);
  }
  h.medianUs = WeightedMedian(medians);
  h.p10Us = WeightedMedian(p10s);
  h.p90Us = WeightedMedian(p90s);
  return h;
}

uint32_t HistoryMinuteSlots(uint32_t minuteHours) { return minuteHours * 60; }
uint32_t HistoryHourSlots(uint32_t days) { return days * 24; }

HistoryFileCache::HistoryFileCache() {
  // The writer may hold as many files as the process may open, less a reserve for the
  // rest of the program.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Read again because setrlimit may have been refused; the limit below must rest on what is in
    // force.
    getrlimit(RLIMIT_NOFILE, &files);
  }
  // With 4096 files allowed, 3072 may stay open; with 1024 or fewer none do, and Done releases
  // each file after use.
  limit_ = files.rlim_cur > 1024 ? static_cast<size_t>(std::min<rlim_t>(files.rlim_cur - 1024, 1 << 20)) : 0;
}

HistoryFileCache::Held* HistoryFileCache::Get(const std::string& folder, const std::string& identity,
                                              uint32_t minuteSlots, uint32_t hourSlots, int64_t nowMinute,
                                              std::vector<std::string>* notes) {
  auto at = files_.find(identity);
  if (at != files_.end()) {
    Held& held = *at->second;
    if (held.file.minuteSlots() == minuteSlots && held.file.hourSlots() == hourSlots && held.file.Reacquire(folder))
      return &held;
    // The old entry must go before the emplace below, which would otherwise keep it and drop the
    // newly opened file.
    Forget(identity);  // other ring sizes, or the file went: open it anew
  }
  auto held = std::make_unique<Held>();
  std::string error;
  int opened = held->file.Open(folder, identity, minuteSlots, hourSlots, &error);
  if (opened == kHistorySetAside && notes) notes->push_back(error);
  if (opened < 0) {
    if (notes) notes->push_back("the history of " + identity + " cannot be written: " + error);
    // A failure is not cached, so the next call for this host tries to open the file again.
    return nullptr;
  }
  if (opened == kHistoryOpened && hourSlots != 0) RollUpMissedHours(held->file, nowMinute);
  // Decided once, at opening. An entry beyond the limit stays in the map, but Done releases its
  // file and the next Get has to reacquire it.
  held->keptOpen = keptOpen_ < limit_;
  if (held->keptOpen) ++keptOpen_;
  return files_.emplace(identity, std::move(held)).first->second.get();
}

void HistoryFileCache::Done(Held* held) {
  if (held != nullptr && !held->keptOpen) held->file.Release();
}

void HistoryFileCache::Forget(const std::string& identity) {
  auto at = files_.find(identity);
  if (at == files_.end()) return;
  if (at->second->keptOpen) --keptOpen_;
  files_.erase(at);
}

namespace {

// The minutes grouped by hour (minutes sorted by time): [hour start, first, end).
template <typename F>
void ForEachHourOfMinutes(const std::vector<HistoryEntry>& minutes, F&& f) {
  size_t i = 0;
  while (i < minutes.size()) {
    // The double remainder rounds down for negative times too: -1 gives a remainder of 3599 and
    // the hour -3600.
    int64_t hour = minutes[i].time - ((minutes[i].time % 3600) + 3600) % 3600;
    size_t j = i;
    std::vector<HistoryEntry> group;
    while (j < minutes.size() && minutes[j].time < hour + 3600) group.push_back(minutes[j++]);
    f(hour, group);
    i = j;
  }
}

}  // namespace

void RollUpMissedHours(HistoryFile& file, int64_t nowTime) {
  const int64_t current = nowTime - ((nowTime % 3600) + 3600) % 3600;
  // Back from the current hour, an hour of minutes at a time: usually the first or the
  // second holds the last writer's minutes.
  const int64_t hoursKept = (int64_t{file.minuteSlots()} + 59) / 60;
  // The loop covers one clock hour more than the ring's length, since the ring can straddle hours:
  // 60 slots ending at 10:29 begin at 9:30.
  for (int64_t back = 0; back <= hoursKept; ++back) {
    const int64_t hour = current - 3600 * back;
    auto minutes = file.ReadMinutesOfHour(hour);
    if (minutes.empty()) continue;
    if (back == 0) return;  // the last writer ended within this hour: rolled up at its end
    HistoryEntry rolled = RollUpHour(hour, minutes), stored;
    // A stored hour with as many requests or more is kept: part of its minutes may already be
    // overwritten in the ring, and rolling up the rest would lose counts.
    if (!file.ReadHour(hour, &stored) || stored.sent < rolled.sent) file.WriteHour(rolled);
    return;
  }
}

std::vector<HistoryEntry> ReadHistoryHours(const HistoryFile& file, int64_t since) {
  std::vector<HistoryEntry> hours = file.ReadHours(since);
  const int64_t sinceHour = since - ((since % 3600) + 3600) % 3600;
  const auto minutes = file.ReadMinutes(sinceHour);
  ForEachHourOfMinutes(minutes, [&](int64_t hour, const std::vector<HistoryEntry>& group) {
    // With since at 3700, minutes are read from 3600 on, but that hour began too early and 7200 is
    // the first one returned.
    if (hour < since) return;
    HistoryEntry rolled = RollUpHour(hour, group);
    auto stored =
        std::lower_bound(hours.begin(), hours.end(), hour, [](const HistoryEntry& h, int64_t t) { return h.time < t; });
    if (stored != hours.end() && stored->time == hour) {
      if (stored->sent < rolled.sent) *stored = rolled;
    } else {
      // Inserting at the lower bound keeps the hours in time order, which the next search relies
      // on.
      hours.insert(stored, rolled);
    }
  });
  return hours;
}

void WriteHistoryBatch(const std::string& folder, HistoryBatch& batch, std::vector<std::string>* notes,
                       HistoryFileCache* cache) {
  HistoryFileCache own;
  if (cache == nullptr) cache = &own;
  for (const std::string& identity : batch.deleted) {
    // Drops the cached file first, so that a later use of this identity does not go on with the
    // deleted one.
    cache->Forget(identity);
    if (!DeleteHistory(folder, identity) && notes) notes->push_back("cannot delete the history of " + identity);
  }
  const int64_t hourStart = batch.minuteStart - ((batch.minuteStart % 3600) + 3600) % 3600;
  for (HistoryMinute& host : batch.hosts) {
    std::string error;
    HistoryFileCache::Held* held =
        cache->Get(folder, host.identity, batch.minuteSlots, batch.hourSlots, batch.minuteStart, notes);
    if (held == nullptr) continue;
    HistoryFile& file = held->file;
    HistoryEntry minute = AggregateMinute(batch.minuteStart, host);
    if (!file.WriteMinute(minute, &error)) {
      if (notes) notes->push_back("the history of " + host.identity + " cannot be written: " + error);
      cache->Done(held);
      // lastHour stays unchanged, so a roll-up that was due is tried again after the next
      // successful write.
      continue;
    }
    // An hour is rolled up once, from its minutes, when the first minute of a later one
    // is written; until then readers roll it up themselves (ReadHistoryHours).
    if (batch.hourSlots != 0 && held->lastHour != hourStart) {
      // If lastHour is 10:00, the first minute written from 11:00 on rolls it up. INT64_MIN means
      // no minute was written through this entry yet; after a clock set back to an earlier hour,
      // lastHour just moves.
      if (held->lastHour != INT64_MIN && held->lastHour < hourStart)
        file.WriteHour(RollUpHour(held->lastHour, file.ReadMinutesOfHour(held->lastHour)));
      held->lastHour = hourStart;
    }
    cache->Done(held);
  }
}

CHistoryWriter::CHistoryWriter(std::string folder, MessageTarget* window)
    : folder_(std::move(folder)), window_(window) {}

int CHistoryWriter::Run() {
  using namespace std::chrono;
  std::unique_lock<std::mutex> hold(lock_);
  int64_t nextMinute = (static_cast<int64_t>(std::time(nullptr)) / 60 + 1) * 60;
  // A stop ends the loop only once the queue is empty, so batches already pushed are still
  // written.
  while (!stopRequested.load() || !batches_.empty()) {
    if (!batches_.empty()) {
      HistoryBatch batch = std::move(batches_.front());
      batches_.pop_front();
      // Lets Pending count the batch that has left the queue while the lock is released for the
      // slow file work.
      writing_ = true;
      hold.unlock();
      std::vector<std::string> notes;
      WriteHistoryBatch(folder_, batch, &notes, &files_);
      hold.lock();
      writing_ = false;
      notes_.insert(notes_.end(), notes.begin(), notes.end());
      continue;
    }
    if (stopRequested.load()) break;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Due at 180 and woken at 185, it posts 120, the start of the minute that ended, and waits for
    // 240. Woken at 240 or later, it posts nothing and waits for the next full minute.
    if (now >= nextMinute) {
      // A clock set back or forward starts the count again from the next minute.
      if (window_ != nullptr && now < nextMinute + 60) window_->Post(WM_HISTORY_MINUTE, 0, nextMinute - 60);
      nextMinute = (now / 60 + 1) * 60;
      continue;
    }
    // Push and Stop end the wait early; the loop then tests everything again, so a spurious
    // wake-up does no harm.
    wake_.wait_until(hold, system_clock::from_time_t(static_cast<time_t>(nextMinute)));
  }
  PostFinishedNotice();
  return 0;
}

void CHistoryWriter::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  // Set under the lock, so that Run cannot miss the wake-up between its test and its wait.
  stopRequested.store(true);
  wake_.notify_all();
}

void CHistoryWriter::Push(HistoryBatch batch) {
  std::lock_guard<std::mutex> hold(lock_);
  batches_.push_back(std::move(batch));
  wake_.notify_all();
}

size_t CHistoryWriter::Pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return batches_.size() + (writing_ ? 1 : 0);
}

std::vector<std::string> CHistoryWriter::TakeNotes() {
  std::lock_guard<std::mutex> hold(lock_);
  // Moving the list out leaves it empty, so each note is handed out once.
  return std::move(notes_);
}

namespace {

// The records lie at regular distances: the high bits of a multiplicative hash spread
// them over a table of 2^bits entries.
size_t IndexOf(const HostRecord* record, int bits) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(record) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

History::Gathered& History::Find(const HostRecord* host) {
  // The index is an open-addressed table of pointers into hosts_, kept at most half full so that a
  // probe always meets an empty place. A rebuild takes at least four places per host: 300 hosts
  // need 1204, so 2048 are made.
  if ((indexed_ + 1) * 2 > index_.size()) {
    int bits = 10;
    while ((size_t{1} << bits) < (hosts_.size() + 1) * 4) ++bits;
    index_.assign(size_t{1} << bits, {nullptr, nullptr});
    indexBits_ = bits;
    indexed_ = 0;
    for (auto& [record, gathered] : hosts_) {
      size_t at = IndexOf(record, bits);
      while (index_[at].first != nullptr) at = (at + 1) & (index_.size() - 1);
      index_[at] = {record, &gathered};
      ++indexed_;
    }
  }
  const size_t mask = index_.size() - 1;
  size_t at = IndexOf(host, indexBits_);
  for (; index_[at].first != nullptr; at = (at + 1) & mask) {
    if (index_[at].first == host) return *index_[at].second;
  }
  // hosts_ may already hold this record, since CloseMinute adds hosts without indexing them; then
  // the existing entry is used and only indexed here.
  Gathered& gathered = hosts_[host];
  gathered.record = host;
  index_[at] = {host, &gathered};
  ++indexed_;
  return gathered;
}

uint64_t History::NextDraw() {
  // A xorshift step: a state of zero would stay zero, so draw_ must start nonzero.
  draw_ ^= draw_ << 13;
  draw_ ^= draw_ >> 7;
  draw_ ^= draw_ << 17;
  return draw_;
}

void History::Reply(const HostRecord& host, uint32_t slot, uint32_t rttMicros) {
  Gathered* known = slot < bySlot_.size() ? bySlot_[slot] : nullptr;
  // The slot is only a shortcut past the hash lookup; comparing the record catches a slot that now
  // belongs to another host.
  if (known == nullptr || known->record != &host) {
    known = &Find(&host);
    if (slot <= UINT16_MAX) {
      if (slot >= bySlot_.size()) bySlot_.resize(std::max<size_t>(slot + 1, bySlot_.size() * 2), nullptr);
      bySlot_[slot] = known;
    }
  }
  Gathered& g = *known;
  // A count of 0 marks the minute's first reply, which is why CloseMinute can leave the old
  // extremes in place.
  if (g.received == 0 || rttMicros < g.minUs) g.minUs = rttMicros;
  if (g.received == 0 || rttMicros > g.maxUs) g.maxUs = rttMicros;
  ++g.received;
  if (g.roundTrips.size() < kMinuteRoundTripsKept) {
    g.roundTrips.push_back(rttMicros);
  } else if (const uint64_t at = NextDraw() % g.received; at < kMinuteRoundTripsKept) {
    g.roundTrips[at] = rttMicros;  // each reply so far is kept with the same chance
  }
}

void History::CloseMinute(int64_t minuteStart, uint32_t minuteSlots, uint32_t hourSlots) {
  ++round_;
  HistoryBatch batch;
  batch.minuteStart = minuteStart;
  batch.minuteSlots = minuteSlots;
  batch.hourSlots = hourSlots;
  std::vector<std::string> listed;
  std::unordered_map<std::string, size_t> byIdentity;
  ForEachListedHost([&](uint32_t, HostRecord& host) {
    Gathered& g = hosts_[&host];
    g.record = &host;
    g.seen = round_;
    std::string identity = HistoryIdentity(host);
    // A request still waiting for its reply counts in the minute that settles it.
    uint32_t settled = host.sentCount.load() - (host.pendingSince.load() != 0 ? 1 : 0);
    // Another identity on the same record: an edited address keeps the record's
    // counters; a record made anew where a deleted one was starts from 0.
    if (identity != g.identity) {
      // With 500 counted before, a new record at 3 would wrap below zero; starting from 0 gives 3.
      // An edited host at 510 keeps its base and gives 10.
      if (settled < g.sentBefore) g.sentBefore = 0;
      g.identity = identity;
    }
    uint32_t sent = settled - g.sentBefore;
    g.sentBefore = settled;
    const uint32_t received = g.received;
    g.received = 0;
    if (identity.empty()) {
      // The counters have moved on already, so these requests are not charged to an identity the
      // host gets later.
      g.roundTrips.clear();
      return;
    }
    // Listed before the test for activity, so that a silent host's history is not taken for
    // deleted.
    listed.push_back(identity);
    if (sent == 0 && received == 0) return;
    // Two rows of one address feed one history.
    auto [at, added] = byIdentity.emplace(identity, batch.hosts.size());
    if (added) batch.hosts.push_back({identity, 0, {}});
    HistoryMinute& m = batch.hosts[at->second];
    m.sent += sent;
    if (received != 0) {
      m.minUs = m.received == 0 ? g.minUs : std::min(m.minUs, g.minUs);
      m.maxUs = m.received == 0 ? g.maxUs : std::max(m.maxUs, g.maxUs);
      m.received += received;
    }
    // The kept round trips are copied: the host's own keep their room for the next
    // minute, so that a busy host does not grow them anew every minute.
    m.roundTrips.insert(m.roundTrips.end(), g.roundTrips.begin(), g.roundTrips.end());
    g.roundTrips.clear();
  });
  if (std::erase_if(hosts_, [this](const auto& item) { return item.second.seen != round_; }) != 0) {
    // Both tables point into hosts_ and would dangle after the erase; Find rebuilds the index at
    // its next call.
    index_.clear();  // it named some of them
    indexed_ = 0;
    std::fill(bySlot_.begin(), bySlot_.end(), nullptr);
  }
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  for (const std::string& before : listedBefore_) {
    // Needs the sorted list. A renamed host's old identity lands here too, unless another row
    // still uses it.
    if (!std::binary_search(listed.begin(), listed.end(), before)) batch.deleted.push_back(before);
  }
  listedBefore_ = std::move(listed);
  // With minute history off, deletions still go out, and the counters above have advanced, so
  // switching it on later does not put the backlog into one minute.
  if (minuteSlots == 0) batch.hosts.clear();
  if (!batch.hosts.empty() || !batch.deleted.empty()) writer_.Push(std::move(batch));
}

}  // namespace hw
