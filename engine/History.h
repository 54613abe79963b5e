#pragma once
// The round-trip history of every host: the window thread gathers each accepted
// reply's round trip per host (HistoryRecorder), and at the end of every minute hands
// the minute's figures to the history writer, a worker of its own that works out each
// host's minute and hour and writes them to the host's file (platform/HistoryFile.h),
// so that writing never holds up probing. The writer also wakes the window thread at
// every full minute of the clock.
//
// A history belongs to the host's identity (HistoryIdentity), never to its row: rows
// that move keep their history, a host that is deleted takes its history with it, and
// a host whose address is edited starts a new one.
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/WorkerThread.h"
#include "platform/HistoryFile.h"
#include "platform/MessageTarget.h"
#include "probe/HistoryRecorder.h"

namespace hw {

// history writer -> window, posted at each full minute of the clock. wParam 0, lParam
// the Unix seconds of the minute that has just ended.
inline constexpr uint32_t WM_HISTORY_MINUTE = 1024 + 1010;  // 2034

// The identity of a host's history: its host name for a host given by name, else its
// dotted address; "" for a host without either.
std::string HistoryIdentity(const HostRecord& host);

// One host's minute from its round trips (sorted here) and the requests sent in it.
HistoryEntry AggregateMinute(int64_t minuteStart, uint32_t sent, std::vector<uint32_t>& roundTrips);
// One hour from its minutes: counts summed, min and max of all, median and the band
// as the medians of the minutes' figures weighted by their replies.
HistoryEntry RollUpHour(int64_t hourStart, const std::vector<HistoryEntry>& minutes);
// The ring sizes the settings ask for: minutes per historyMinuteHours, hours per
// historyDays.
uint32_t HistoryMinuteSlots(uint32_t minuteHours);
uint32_t HistoryHourSlots(uint32_t days);

// The round trips a minute keeps of one host: at most this many, so that a host probed
// many times a second costs the same memory as one probed every half second. Beyond it
// the kept ones are a uniform sample of all (reservoir sampling), from which the median
// and the band are taken; the count, the least and the most stay exact.
inline constexpr uint32_t kMinuteRoundTripsKept = 120;

// One host's minute as the window thread hands it over.
struct HistoryMinute {
  std::string identity;
  uint32_t sent = 0;
  std::vector<uint32_t> roundTrips;  // µs: every one, or a uniform sample when received is more
  uint32_t received = 0;             // the replies of the minute; 0: as many as roundTrips
  uint32_t minUs = 0, maxUs = 0;     // of every reply, when received is given
};
// The minute of such a host (its round trips sorted here).
HistoryEntry AggregateMinute(int64_t minuteStart, HistoryMinute& minute);

struct HistoryBatch {
  int64_t minuteStart = 0;
  uint32_t minuteSlots = 0;
  uint32_t hourSlots = 0;
  std::vector<HistoryMinute> hosts;
  std::vector<std::string> deleted;  // identities whose history goes
};

// The writer's history files, kept from minute to minute so that a minute costs each
// host one write: as many as the process may open stay open, the rest are opened again
// for their write without their header being read. Each remembers the hour of its last
// minute, so that an hour is rolled up from its minutes once, when the next one starts.
class HistoryFileCache {
 public:
  struct Held {
    HistoryFile file;
    int64_t lastHour = INT64_MIN;  // the hour of the last minute written this run
    bool keptOpen = false;
  };
  HistoryFileCache();
  // The identity's file opened for these ring sizes, or null (notes say why). A file
  // opened for the first time in this run has the hours it missed rolled up (a writer
  // that ended or was killed within an hour) up to the hour of nowMinute. Hand it back
  // with Done.
  Held* Get(const std::string& folder, const std::string& identity, uint32_t minuteSlots, uint32_t hourSlots,
            int64_t nowMinute, std::vector<std::string>* notes);
  void Done(Held* held);
  void Forget(const std::string& identity);
  size_t keptOpen() const { return keptOpen_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<Held>> files_;
  size_t limit_;
  size_t keptOpen_ = 0;
};

// At a writer's start: the newest hour with minutes before the hour of nowTime is rolled
// up when the hour ring lacks it or holds it with fewer requests than its minutes (the
// last writer ended or was killed within it). Every earlier hour was rolled up by the
// writer that went on past it, or by this step at that writer's start.
void RollUpMissedHours(HistoryFile& file, int64_t nowTime);
// A file's hours for a reader: the hour ring, and the hours its minutes hold that are
// not rolled up yet (the hour in progress, or one a writer ended within).
std::vector<HistoryEntry> ReadHistoryHours(const HistoryFile& file, int64_t since = 0);

// Writes one batch into folder; messages for the user go to notes. Runs on the writer.
void WriteHistoryBatch(const std::string& folder, HistoryBatch& batch, std::vector<std::string>* notes,
                       HistoryFileCache* cache = nullptr);

class CHistoryWriter : public CWorkerThread {
 public:
  // window: told WM_HISTORY_MINUTE at every full minute; null tells nothing.
  CHistoryWriter(std::string folder, MessageTarget* window);
  int Run() override;
  void Stop() override;
  void Push(HistoryBatch batch);
  // The batches pushed and not yet written.
  size_t Pending() const;
  // Messages for the user (a damaged file set aside, a write that failed).
  std::vector<std::string> TakeNotes();
  const std::string& folder() const { return folder_; }

 private:
  const std::string folder_;
  MessageTarget* window_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<HistoryBatch> batches_;
  std::vector<std::string> notes_;
  bool writing_ = false;
  HistoryFileCache files_;
};

// The window thread's side.
class History : public HistoryRecorder {
 public:
  explicit History(CHistoryWriter& writer) : writer_(writer) {}
  void Reply(const HostRecord& host, uint32_t slot, uint32_t rttMicros) override;
  // Ends the minute that started at minuteStart for every listed host and hands it to
  // the writer; histories of hosts no longer listed go. minuteSlots 0 (the history
  // switched off) hands over nothing.
  void CloseMinute(int64_t minuteStart, uint32_t minuteSlots, uint32_t hourSlots);

 private:
  struct Gathered {
    const HostRecord* record = nullptr;  // whose it is
    std::string identity;
    uint32_t sentBefore = 0;           // requests sent and settled up to the last minute's end
    std::vector<uint32_t> roundTrips;  // at most kMinuteRoundTripsKept
    uint32_t received = 0;             // this minute's replies, all of them
    uint32_t minUs = 0, maxUs = 0;
    uint64_t seen = 0;
  };
  // The reservoir's draws: a xorshift generator of the window thread's own.
  uint64_t NextDraw();
  uint64_t draw_ = 0x9E3779B97F4A7C15ull;
  // The host's Gathered, through index_: an open-addressing table of the records'
  // addresses, rebuilt when it fills or the map drops hosts. Every reply of a large
  // table goes this way, and the map's own lookup walks a bucket and a node apart in
  // memory for each.
  Gathered& Find(const HostRecord* host);
  CHistoryWriter& writer_;
  std::unordered_map<const HostRecord*, Gathered> hosts_;  // its elements never move
  std::vector<std::pair<const HostRecord*, Gathered*>> index_;
  // The Gathered last found for each slot: a reply of the host that still holds the
  // slot finds its own without the index. Cleared whenever hosts_ drops some.
  std::vector<Gathered*> bySlot_;
  size_t indexed_ = 0;
  int indexBits_ = 0;
  std::vector<std::string> listedBefore_;
  uint64_t round_ = 0;
};

}  // namespace hw
