#pragma once
// One host's round-trip history on disk: a file of fixed size holding two rings, one
// record per minute and one per hour, each slot stamped with the minute or hour it
// holds. A minute is written in place with one pwrite, so a process killed between two
// minutes loses nothing it had written, and a reader may read the file at any time: a
// record caught half written fails its check and reads as absent.
//
// Layout (little endian): a 512-byte header (magic "HWHIST1", the slot counts, the base
// minute and hour the stamps count from, the host's identity); then the minute ring,
// 27 bytes a slot: u16 cycle (0 empty), u16 sent, u16 received, u32 min, p10, median,
// p90, max in µs, u8 check; then the hour ring, 19 bytes a slot: u16 cycle, u24 sent,
// u24 received, five round trips as 16-bit codes (exact below 2048 µs, 12 significant
// bits above), u8 check. 48 hours of minutes and 400 days of hours take 260672 bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace hw {

// One minute or hour of a host. Round trips in µs; all 0 when nothing came back.
struct HistoryEntry {
  int64_t time = 0;  // Unix seconds of the minute's or hour's start
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t minUs = 0;
  uint32_t p10Us = 0;
  uint32_t medianUs = 0;
  uint32_t p90Us = 0;
  uint32_t maxUs = 0;
  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr uint32_t kHistoryHeaderBytes = 512;
inline constexpr uint32_t kHistoryMinuteSlotBytes = 27;
inline constexpr uint32_t kHistoryHourSlotBytes = 19;
inline constexpr size_t kHistoryIdentityMax = 400;

// The folder of the histories: $XDG_STATE_HOME/hostwarden/history, by default
// ~/.local/state/hostwarden/history.
std::string DefaultHistoryFolder();
// The file of one identity in folder: a hash of the identity, so that any address or
// host name makes a plain file name.
std::string HistoryFilePath(const std::string& folder, const std::string& identity);
// The 16-bit code of an hour's round trip, and back.
uint16_t EncodeHourRtt(uint32_t us);
uint32_t DecodeHourRtt(uint16_t code);

// HistoryFile::Open results.
enum HistoryOpen : int {
  kHistoryOpened = 0,     // the file was there and is used
  kHistoryCreated = 1,    // a new file was made
  kHistorySetAside = 2,   // a damaged file was renamed (error says where) and a new one made
  kHistoryNotFound = -1,  // read-only open: no history for that identity
  kHistoryFailed = -2,    // the file could not be used; error says why
};

class HistoryFile {
 public:
  HistoryFile() = default;
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // For writing: opens or creates the identity's file with these ring sizes. A file
  // with other ring sizes is rebuilt with its records kept; a damaged one is set aside.
  int Open(const std::string& folder, const std::string& identity, uint32_t minuteSlots, uint32_t hourSlots,
           std::string* error = nullptr);
  // For reading only: kHistoryOpened, kHistoryNotFound or kHistoryFailed.
  int OpenForReading(const std::string& path, std::string* error = nullptr);
  void Close();
  // The writer's way of holding more files than it may keep open: Release closes the
  // descriptor and keeps what the header said, Reacquire opens the same file again for
  // writing without reading its header (false, with errno set, when it is gone).
  void Release();
  bool Reacquire(const std::string& folder);
  bool isOpen() const { return fd_ >= 0; }

  // Write one record into its slot. false (error says why) when the write failed.
  bool WriteMinute(const HistoryEntry& e, std::string* error = nullptr);
  bool WriteHour(const HistoryEntry& e, std::string* error = nullptr);
  // The whole records with time >= since, oldest first.
  std::vector<HistoryEntry> ReadMinutes(int64_t since = 0) const;
  std::vector<HistoryEntry> ReadHours(int64_t since = 0) const;
  // The minutes of the hour that starts at hourStart (for the roll-up).
  std::vector<HistoryEntry> ReadMinutesOfHour(int64_t hourStart) const;
  // The hour that starts at hourStart, when the hour ring holds it.
  bool ReadHour(int64_t hourStart, HistoryEntry* out) const;

  const std::string& identity() const { return identity_; }
  uint32_t minuteSlots() const { return minuteSlots_; }
  uint32_t hourSlots() const { return hourSlots_; }

 private:
  bool ReadHeader(std::string* error);
  bool Create(const std::string& path, std::string* error);
  std::vector<HistoryEntry> ReadRing(bool hours, int64_t since, uint32_t first, uint32_t count) const;

  int fd_ = -1;
  std::string identity_;
  uint32_t minuteSlots_ = 0;
  uint32_t hourSlots_ = 0;
  int64_t baseMinute_ = 0;
  int64_t baseHour_ = 0;
};

// Removes the identity's history file; true when there is none afterwards.
bool DeleteHistory(const std::string& folder, const std::string& identity);

}  // namespace hw
