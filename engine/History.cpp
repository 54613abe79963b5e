#include "engine/History.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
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
    if (2 * sum >= total) return v;
  }
  return values.back().first;
}

// The nearest-rank percentile q (0 < q <= 1) of sorted values.
uint32_t Percentile(const std::vector<uint32_t>& sorted, double q) {
  size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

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
  e.sent = std::max(sent, e.received);
  if (roundTrips.empty()) return e;
  std::sort(roundTrips.begin(), roundTrips.end());
  size_t n = roundTrips.size();
  e.minUs = roundTrips.front();
  e.maxUs = roundTrips.back();
  e.medianUs =
      n % 2 == 1 ? roundTrips[n / 2] : static_cast<uint32_t>((uint64_t{roundTrips[n / 2 - 1]} + roundTrips[n / 2]) / 2);
  e.p10Us = Percentile(roundTrips, 0.1);
  e.p90Us = Percentile(roundTrips, 0.9);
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
    h.minUs = medians.empty() ? m.minUs : std::min(h.minUs, m.minUs);
    h.maxUs = std::max(h.maxUs, m.maxUs);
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
    getrlimit(RLIMIT_NOFILE, &files);
  }
  limit_ = files.rlim_cur > 1024 ? static_cast<size_t>(std::min<rlim_t>(files.rlim_cur - 1024, 1 << 20)) : 0;
}

HistoryFile* HistoryFileCache::Get(const std::string& folder, const std::string& identity, uint32_t minuteSlots,
                                   uint32_t hourSlots, std::vector<std::string>* notes) {
  auto at = open_.find(identity);
  if (at != open_.end() && at->second->minuteSlots() == minuteSlots && at->second->hourSlots() == hourSlots)
    return at->second.get();
  HistoryFile* file = &spare_;
  if (at != open_.end()) {
    file = at->second.get();
  } else if (open_.size() < limit_) {
    file = open_.emplace(identity, std::make_unique<HistoryFile>()).first->second.get();
  }
  std::string error;
  int opened = file->Open(folder, identity, minuteSlots, hourSlots, &error);
  if (opened == kHistorySetAside && notes) notes->push_back(error);
  if (opened < 0) {
    if (notes) notes->push_back("the history of " + identity + " cannot be written: " + error);
    open_.erase(identity);
    return nullptr;
  }
  return file;
}

void WriteHistoryBatch(const std::string& folder, HistoryBatch& batch, std::vector<std::string>* notes,
                       HistoryFileCache* cache) {
  HistoryFileCache own;
  if (cache == nullptr) cache = &own;
  for (const std::string& identity : batch.deleted) {
    cache->Forget(identity);
    if (!DeleteHistory(folder, identity) && notes) notes->push_back("cannot delete the history of " + identity);
  }
  const int64_t hourStart = batch.minuteStart - batch.minuteStart % 3600;
  for (HistoryMinute& host : batch.hosts) {
    std::string error;
    HistoryFile* at = cache->Get(folder, host.identity, batch.minuteSlots, batch.hourSlots, notes);
    if (at == nullptr) continue;
    HistoryFile& file = *at;
    HistoryEntry minute = AggregateMinute(batch.minuteStart, host.sent, host.roundTrips);
    if (!file.WriteMinute(minute, &error) && notes) {
      notes->push_back("the history of " + host.identity + " cannot be written: " + error);
      continue;
    }
    // The hour so far, from its minutes: a start within the hour still rolls up the
    // minutes written before it.
    if (batch.hourSlots != 0) file.WriteHour(RollUpHour(hourStart, file.ReadMinutesOfHour(hourStart)));
  }
}

CHistoryWriter::CHistoryWriter(std::string folder, MessageTarget* window)
    : folder_(std::move(folder)), window_(window) {}

int CHistoryWriter::Run() {
  using namespace std::chrono;
  std::unique_lock<std::mutex> hold(lock_);
  int64_t nextMinute = (static_cast<int64_t>(std::time(nullptr)) / 60 + 1) * 60;
  while (!stopRequested.load() || !batches_.empty()) {
    if (!batches_.empty()) {
      HistoryBatch batch = std::move(batches_.front());
      batches_.pop_front();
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
    if (now >= nextMinute) {
      // A clock set back or forward starts the count again from the next minute.
      if (window_ != nullptr && now < nextMinute + 60) window_->Post(WM_HISTORY_MINUTE, 0, nextMinute - 60);
      nextMinute = (now / 60 + 1) * 60;
      continue;
    }
    wake_.wait_until(hold, system_clock::from_time_t(static_cast<time_t>(nextMinute)));
  }
  PostFinishedNotice();
  return 0;
}

void CHistoryWriter::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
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
  return std::move(notes_);
}

void History::Reply(const HostRecord& host, Tick, uint32_t rttMicros) { hosts_[&host].roundTrips.push_back(rttMicros); }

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
    g.seen = round_;
    std::string identity = HistoryIdentity(host);
    // A request still waiting for its reply counts in the minute that settles it.
    uint32_t settled = host.sentCount.load() - (host.pendingSince.load() != 0 ? 1 : 0);
    // Another identity on the same record: an edited address keeps the record's
    // counters; a record made anew where a deleted one was starts from 0.
    if (identity != g.identity) {
      if (settled < g.sentBefore) g.sentBefore = 0;
      g.identity = identity;
    }
    uint32_t sent = settled - g.sentBefore;
    g.sentBefore = settled;
    if (identity.empty()) {
      g.roundTrips.clear();
      return;
    }
    listed.push_back(identity);
    if (sent == 0 && g.roundTrips.empty()) return;
    // Two rows of one address feed one history.
    auto [at, added] = byIdentity.emplace(identity, batch.hosts.size());
    if (added) batch.hosts.push_back({identity, 0, {}});
    HistoryMinute& m = batch.hosts[at->second];
    m.sent += sent;
    if (m.roundTrips.empty()) {
      m.roundTrips.swap(g.roundTrips);
    } else {
      m.roundTrips.insert(m.roundTrips.end(), g.roundTrips.begin(), g.roundTrips.end());
      g.roundTrips.clear();
    }
  });
  std::erase_if(hosts_, [this](const auto& item) { return item.second.seen != round_; });
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  for (const std::string& before : listedBefore_) {
    if (!std::binary_search(listed.begin(), listed.end(), before)) batch.deleted.push_back(before);
  }
  listedBefore_ = std::move(listed);
  if (minuteSlots == 0) batch.hosts.clear();
  if (!batch.hosts.empty() || !batch.deleted.empty()) writer_.Push(std::move(batch));
}

}  // namespace hw
