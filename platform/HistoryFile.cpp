/*
 * Stores minute and hour summaries of probes in one file of constant size per identity: a header,
 * a ring of minute records, then a ring of hour records. A record's time is not stored but follows
 * from its slot, its cycle number and the header's base. Open checks the header and reuses,
 * remakes or sets aside the file; the write methods then overwrite one slot each, and the read
 * methods all go through ReadRing, which skips empty and torn slots. The descriptor and the ring
 * sizes and bases are shared by all of them, so an open must come first.
 */
#include "platform/HistoryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/HomeFolder.h"

namespace hw {
namespace {

constexpr char kMagic[8] = {'H', 'W', 'H', 'I', 'S', 'T', '1', 0};
// The largest cycle number that a record's 16-bit stamp can hold. Cycles start at 1, because 0
// marks a slot that was never written.
constexpr uint32_t kMaxCycle = 0xFFFF;

// Numbers are stored low byte first whatever the machine's order: 0x1234 becomes 0x34, 0x12.
// Higher bits are dropped silently, so counts are clamped before they come here.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put24(uint8_t* p, uint32_t v) {
  Put16(p, v);
  p[2] = static_cast<uint8_t>(v >> 16);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get24(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(p[2]) << 16); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// A record's check byte: differs from the stored one when the record was caught half
// written, with all but a 1 in 256 chance.
uint8_t Check(const uint8_t* p, size_t n) {
  uint32_t h = 0x9E;
  // The multiplication makes the result depend on the order of the bytes as well as on their
  // values.
  for (size_t i = 0; i < n; ++i) h = (h * 31 + p[i]) & 0xFFFF;
  return static_cast<uint8_t>(h ^ (h >> 8) ^ 0x5A);
}

// Rounds down for negative values too, where plain division rounds towards zero: FloorDiv(-1, 60)
// is -1, not 0. A time just before the base thus gets a negative index and is refused. `b` must be
// positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

uint32_t Clamp(uint32_t v, uint32_t max) { return v > max ? max : v; }

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Writes at a given offset without using the descriptor's own position, and goes on after
// interrupted or short writes.
bool WriteAll(int fd, const void* data, size_t size, off_t at) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Makes each prefix in turn, "/a" and then "/a/b", open to the owner alone. Starting at 1 skips
// the empty name before a leading slash.
bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string DefaultHistoryFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative or empty XDG_STATE_HOME is ignored in favour of the home folder.
  std::string base = state != nullptr && state[0] == '/' ? std::string(state) : HomeFolder() + "/.local/state";
  return base + "/hostwarden/history";
}

std::string HistoryFilePath(const std::string& folder, const std::string& identity) {
  // The hash turns an identity of any length and content into 16 hex digits that fit a file name.
  // Two identities could share a hash, which is why the header keeps the identity itself and Open
  // compares it.
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : identity) h = (h ^ c) * 0x100000001b3ULL;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.hist", static_cast<unsigned long long>(h));
  return folder + "/" + name;
}

// Packs a time into 16 bits as a 5-bit exponent and 11 bits of mantissa whose leading 1 is
// implied. Values below 4096 stay exact; above that the rounding error is at most 1 in 4096. For
// 5001 the shift is 1, m is 2501 and the code is (2 << 11) | 453 = 4549, which decodes to 2501 <<
// 1 = 5002.
uint16_t EncodeHourRtt(uint32_t us) {
  if (us < 2048) return static_cast<uint16_t>(us);
  uint32_t shift = static_cast<uint32_t>(std::bit_width(us)) - 12;
  uint64_t m = (static_cast<uint64_t>(us) + (shift > 0 ? (1ULL << (shift - 1)) : 0)) >> shift;
  // Rounding can carry into a 13th bit: 8191 gives m = 4096, which becomes 2048 with a shift of 2
  // and decodes to 8192.
  if (m >= 4096) {
    m >>= 1;
    ++shift;
  }
  return static_cast<uint16_t>(((shift + 1) << 11) | (m - 2048));
}

uint32_t DecodeHourRtt(uint16_t code) {
  uint32_t e = code >> 11;
  if (e == 0) return code;
  uint64_t v = static_cast<uint64_t>((code & 2047) + 2048) << (e - 1);
  // The largest inputs round up to 2^32 when encoded, one more than the result can hold.
  return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(v);
}

HistoryFile::~HistoryFile() { Close(); }

void HistoryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void HistoryFile::Release() { Close(); }

// Opens the file again after Release with the identity, ring sizes and bases still in memory. The
// header is not read again, so the file must still have the layout it had then.
bool HistoryFile::Reacquire(const std::string& folder) {
  if (fd_ >= 0) return true;
  if (identity_.empty() || minuteSlots_ == 0) return false;
  fd_ = ::open(HistoryFilePath(folder, identity_).c_str(), O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

// Fills the members before it has checked them, so after false they must not be relied on: Open
// sets them anew, and OpenForReading closes the file.
bool HistoryFile::ReadHeader(std::string* error) {
  uint8_t h[kHistoryHeaderBytes];
  struct stat st {};
  if (fstat(fd_, &st) != 0 || pread(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
      std::memcmp(h, kMagic, sizeof kMagic) != 0) {
    if (error) *error = "not a history file";
    return false;
  }
  minuteSlots_ = Get32(h + 8);
  hourSlots_ = Get32(h + 12);
  baseMinute_ = static_cast<int64_t>(Get64(h + 16));
  baseHour_ = static_cast<int64_t>(Get64(h + 24));
  uint32_t length = Get32(h + 32);
  uint64_t size = kHistoryHeaderBytes + uint64_t{minuteSlots_} * kHistoryMinuteSlotBytes +
                  uint64_t{hourSlots_} * kHistoryHourSlotBytes;
  // The size must match exactly, so that each slot's offset lies within the file. The limits also
  // bound the buffer ReadRing allocates. No hour slots is allowed and means that there is no hour
  // ring; no minute slots would mean a division by zero.
  if (length > kHistoryIdentityMax || minuteSlots_ == 0 || minuteSlots_ > 1000000 || hourSlots_ > 1000000 ||
      static_cast<uint64_t>(st.st_size) != size || h[kHistoryHeaderBytes - 1] != Check(h, kHistoryHeaderBytes - 1)) {
    if (error) *error = "damaged history header";
    return false;
  }
  identity_.assign(reinterpret_cast<const char*>(h + 36), length);
  return true;
}

// Writes the header from the members, which Open must have set before.
bool HistoryFile::Create(const std::string& path, std::string* error) {
  // Made whole under a temporary name, then renamed: a reader or a crash never meets a
  // file without its header.
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = SystemError("cannot create", temp);
    return false;
  }
  uint8_t h[kHistoryHeaderBytes] = {};
  std::memcpy(h, kMagic, sizeof kMagic);
  Put32(h + 8, minuteSlots_);
  Put32(h + 12, hourSlots_);
  Put64(h + 16, static_cast<uint64_t>(baseMinute_));
  Put64(h + 24, static_cast<uint64_t>(baseHour_));
  Put32(h + 32, static_cast<uint32_t>(identity_.size()));
  std::memcpy(h + 36, identity_.data(), identity_.size());
  h[kHistoryHeaderBytes - 1] = Check(h, kHistoryHeaderBytes - 1);
  off_t size =
      kHistoryHeaderBytes + off_t{minuteSlots_} * kHistoryMinuteSlotBytes + off_t{hourSlots_} * kHistoryHourSlotBytes;
  // ftruncate fills the rings with zeros, so each slot starts with cycle 0 and reads as empty.
  if (!WriteAll(fd, h, sizeof h, 0) || ftruncate(fd, size) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    if (error) *error = SystemError("cannot write", temp);
    ::close(fd);
    unlink(temp.c_str());
    return false;
  }
  Close();
  // The descriptor follows the file through the rename, so it can be kept for the writes to come.
  fd_ = fd;
  return true;
}

int HistoryFile::OpenForReading(const std::string& path, std::string* error) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // A missing file is no error: the result alone tells it, and `error` is left untouched.
    if (errno == ENOENT) return kHistoryNotFound;
    if (error) *error = SystemError("cannot open", path);
    return kHistoryFailed;
  }
  std::string why;
  if (!ReadHeader(&why)) {
    Close();
    if (error) *error = path + ": " + why;
    return kHistoryFailed;
  }
  return kHistoryOpened;
}

int HistoryFile::Open(const std::string& folder, const std::string& identity, uint32_t minuteSlots, uint32_t hourSlots,
                      std::string* error) {
  Close();
  if (identity.size() > kHistoryIdentityMax || minuteSlots == 0) {
    if (error) *error = "no history for this host";
    return kHistoryFailed;
  }
  if (!MakeFolders(folder)) {
    if (error) *error = SystemError("cannot make", folder);
    return kHistoryFailed;
  }
  const std::string path = HistoryFilePath(folder, identity);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int result = kHistoryCreated;
  std::vector<HistoryEntry> minutes, hours;
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ >= 0) {
    std::string why;
    if (ReadHeader(&why) && identity_ == identity) {
      // Stamps count cycles of the ring from the base; a base that will soon overflow
      // them, or other ring sizes, make the file anew with its records.
      bool fresh = FloorDiv(now / 60 - baseMinute_, minuteSlots_) + 2 < kMaxCycle &&
                   (hourSlots_ == 0 || FloorDiv(now / 3600 - baseHour_, hourSlots_) + 2 < kMaxCycle);
      if (minuteSlots_ == minuteSlots && hourSlots_ == hourSlots && fresh) return kHistoryOpened;
      // The old records are read while the descriptor, sizes and bases are still the old file's;
      // the new values replace them below.
      minutes = ReadMinutes();
      hours = ReadHours();
      result = kHistoryOpened;
    } else {
      // Set aside, never overwritten: the user may want to look at it.
      Close();
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, ".damaged-%lld", static_cast<long long>(now));
      std::string aside = path + stamp;
      if (rename(path.c_str(), aside.c_str()) != 0) {
        if (error) *error = SystemError("cannot set aside", path);
        return kHistoryFailed;
      }
      // The text is set here although the call goes on and can succeed, so a caller should look at
      // it for kHistorySetAside as well.
      if (error) *error = "the damaged history " + path + " (" + why + ") was set aside as " + aside;
      result = kHistorySetAside;
    }
    Close();
  } else if (errno != ENOENT) {
    if (error) *error = SystemError("cannot open", path);
    return kHistoryFailed;
  }
  identity_ = identity;
  minuteSlots_ = minuteSlots;
  hourSlots_ = hourSlots;
  // The base lies two turns back so that carried-over records do not fall before it. With 1440
  // slots the current minute gets index 2880 and so cycle 3, and the turn before it cycle 2.
  baseMinute_ = now / 60 - 2LL * minuteSlots;
  baseHour_ = now / 3600 - 2LL * hourSlots;
  std::string why;
  if (!Create(path, &why)) {
    if (error) *error = why;
    return kHistoryFailed;
  }
  // The records come sorted by time, so in a smaller ring the newer one overwrites the older one
  // in the same slot. Those from before the new base are dropped.
  for (const HistoryEntry& e : minutes) WriteMinute(e);
  for (const HistoryEntry& e : hours) WriteHour(e);
  return result;
}

// Replaces whatever the minute's slot held. A false for a closed file or a time outside the range
// of cycles leaves `error` untouched; only a failed write fills it.
bool HistoryFile::WriteMinute(const HistoryEntry& e, std::string* error) {
  int64_t minute = FloorDiv(e.time, 60) - baseMinute_;
  if (fd_ < 0 || minute < 0) return false;
  // With base 1000 and 1440 slots, time 180000 is minute 3000, so index 2000: cycle 2, slot 560.
  int64_t cycle = minute / minuteSlots_ + 1;
  if (cycle > kMaxCycle) return false;
  uint8_t r[kHistoryMinuteSlotBytes];
  Put16(r, static_cast<uint32_t>(cycle));
  Put16(r + 2, Clamp(e.sent, 0xFFFF));
  Put16(r + 4, Clamp(e.received, 0xFFFF));
  const uint32_t rtts[5] = {e.minUs, e.p10Us, e.medianUs, e.p90Us, e.maxUs};
  for (int i = 0; i < 5; ++i) Put32(r + 6 + 4 * i, rtts[i]);
  r[26] = Check(r, 26);
  off_t at = kHistoryHeaderBytes + off_t(minute % minuteSlots_) * kHistoryMinuteSlotBytes;
  if (!WriteAll(fd_, r, sizeof r, at)) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

// Works as WriteMinute does, but with 24-bit counts, as an hour adds up more probes, and with
// times packed by EncodeHourRtt.
bool HistoryFile::WriteHour(const HistoryEntry& e, std::string* error) {
  int64_t hour = FloorDiv(e.time, 3600) - baseHour_;
  if (fd_ < 0 || hourSlots_ == 0 || hour < 0) return false;
  int64_t cycle = hour / hourSlots_ + 1;
  if (cycle > kMaxCycle) return false;
  uint8_t r[kHistoryHourSlotBytes];
  Put16(r, static_cast<uint32_t>(cycle));
  Put24(r + 2, Clamp(e.sent, 0xFFFFFF));
  Put24(r + 5, Clamp(e.received, 0xFFFFFF));
  const uint32_t rtts[5] = {e.minUs, e.p10Us, e.medianUs, e.p90Us, e.maxUs};
  for (int i = 0; i < 5; ++i) Put16(r + 8 + 2 * i, EncodeHourRtt(rtts[i]));
  r[18] = Check(r, 18);
  off_t at = kHistoryHeaderBytes + off_t{minuteSlots_} * kHistoryMinuteSlotBytes +
             off_t(hour % hourSlots_) * kHistoryHourSlotBytes;
  if (!WriteAll(fd_, r, sizeof r, at)) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

// Reads `count` slots from slot `first` on, round the end if needed, and returns the valid records
// from `since` on, oldest first. `first` must be below the ring's size and `count` not above it. A
// failed or short read gives an empty list.
std::vector<HistoryEntry> HistoryFile::ReadRing(bool hours, int64_t since, uint32_t first, uint32_t count) const {
  std::vector<HistoryEntry> out;
  const uint32_t slots = hours ? hourSlots_ : minuteSlots_;
  if (fd_ < 0 || slots == 0 || count == 0) return out;
  const uint32_t bytes = hours ? kHistoryHourSlotBytes : kHistoryMinuteSlotBytes;
  const off_t ring = kHistoryHeaderBytes + (hours ? off_t{minuteSlots_} * kHistoryMinuteSlotBytes : 0);
  const int64_t base = hours ? baseHour_ : baseMinute_;
  const int64_t unit = hours ? 3600 : 60;
  std::vector<uint8_t> buffer(size_t{count} * bytes);
  // Two reads at most: the slots may wrap round the ring's end.
  uint32_t firstPart = std::min(count, slots - first);
  if (pread(fd_, buffer.data(), size_t{firstPart} * bytes, ring + off_t{first} * bytes) !=
      static_cast<ssize_t>(size_t{firstPart} * bytes))
    return out;
  if (count > firstPart && pread(fd_, buffer.data() + size_t{firstPart} * bytes, size_t{count - firstPart} * bytes,
                                 ring) != static_cast<ssize_t>(size_t{count - firstPart} * bytes))
    return out;
  int64_t newest = INT64_MIN;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = buffer.data() + size_t{i} * bytes;
    uint32_t cycle = Get16(r);
    if (cycle == 0 || r[bytes - 1] != Check(r, bytes - 1)) continue;
    uint32_t slot = (first + i) % slots;
    HistoryEntry e;
    // Reverses the arithmetic of the writers: base 1000, cycle 2 and slot 560 give (1000 + 1440 +
    // 560) * 60 = 180000.
    e.time = (base + int64_t{cycle - 1} * slots + slot) * unit;
    if (hours) {
      e.sent = Get24(r + 2);
      e.received = Get24(r + 5);
      uint32_t* rtts[5] = {&e.minUs, &e.p10Us, &e.medianUs, &e.p90Us, &e.maxUs};
      for (int k = 0; k < 5; ++k) *rtts[k] = DecodeHourRtt(static_cast<uint16_t>(Get16(r + 8 + 2 * k)));
    } else {
      e.sent = Get16(r + 2);
      e.received = Get16(r + 4);
      uint32_t* rtts[5] = {&e.minUs, &e.p10Us, &e.medianUs, &e.p90Us, &e.maxUs};
      for (int k = 0; k < 5; ++k) *rtts[k] = Get32(r + 6 + 4 * k);
    }
    newest = std::max(newest, e.time);
    out.push_back(e);
  }
  // A slot that was not written for a whole turn of the ring holds a record older than
  // the ring's span: it is no longer kept.
  const int64_t span = int64_t{slots} * unit;
  // `newest` is the newest among the slots read here, not in the whole ring. With no valid record
  // the condition never runs, so the subtraction cannot overflow from INT64_MIN.
  std::erase_if(out, [&](const HistoryEntry& e) { return e.time < since || e.time <= newest - span; });
  std::sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) { return a.time < b.time; });
  return out;
}

std::vector<HistoryEntry> HistoryFile::ReadMinutes(int64_t since) const {
  return ReadRing(false, since, 0, minuteSlots_);
}

std::vector<HistoryEntry> HistoryFile::ReadHours(int64_t since) const { return ReadRing(true, since, 0, hourSlots_); }

std::vector<HistoryEntry> HistoryFile::ReadMinutesOfHour(int64_t hourStart) const {
  int64_t minute = FloorDiv(hourStart, 60) - baseMinute_;
  if (minute < 0 || minuteSlots_ == 0) return {};
  uint32_t count = std::min<uint32_t>(60, minuteSlots_);
  auto out = ReadRing(false, hourStart, static_cast<uint32_t>(minute % minuteSlots_), count);
  // The hour's slots may since have been reused by a later turn of the ring; ReadRing drops what
  // is older than the hour, this what is newer.
  std::erase_if(out, [&](const HistoryEntry& e) { return e.time >= hourStart + 3600; });
  return out;
}

bool HistoryFile::ReadHour(int64_t hourStart, HistoryEntry* out) const {
  int64_t hour = FloorDiv(hourStart, 3600) - baseHour_;
  if (hour < 0 || hourSlots_ == 0) return false;
  auto one = ReadRing(true, hourStart, static_cast<uint32_t>(hour % hourSlots_), 1);
  // The slot may hold the hour of another turn, so the time must match exactly. `hourStart`
  // therefore has to be a full hour, or nothing is found.
  if (one.empty() || one.front().time != hourStart) return false;
  *out = one.front();
  return true;
}

bool DeleteHistory(const std::string& folder, const std::string& identity) {
  std::string path = HistoryFilePath(folder, identity);
  // A file that does not exist counts as deleted.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace hw
