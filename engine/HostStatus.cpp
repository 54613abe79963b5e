/*
 * Puts the state of the listed hosts into words: counts, single lines and an aligned table. The
 * table and the counts walk the same host list and skip hosts of another share, so their totals
 * agree. FirstSettleLines sits in the chain of row updates, where it reports a host's first
 * settled state through a callback and then hands the call on.
 */
#include "engine/HostStatus.h"

#include <algorithm>
#include <array>

#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/LineText.h"
#include "engine/Version.h"
#include "probe/HostText.h"

namespace hw {

namespace {

// Hosts of another machine's share are that machine's to report.
bool OtherShare(const HostRecord& h) { return (h.flags.load() & kHostFlagOtherShare) != 0; }

std::string Ms(uint32_t ms) { return std::to_string(ms) + " ms"; }

// The characters a text takes on a terminal (UTF-8: the bytes that begin one).
size_t Shown(const std::string& text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "µs" is three bytes but counts as
  // two characters, which keeps the columns aligned.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

HostStateCounts CountHostStates() {
  HostStateCounts c;
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (OtherShare(h)) return;
    // Suspension is checked before the state, so a suspended host adds to that count alone and
    // each host is counted once.
    if (h.IsSuspended()) {
      ++c.suspended;
      return;
    }
    switch (h.eventState) {
      case kStateUp:
        ++c.up;
        break;
      case kStateDown:
        ++c.down;
        break;
      case kStateLostRate:
        ++c.lossRate;
        break;
      case kStateUnreachable:
        ++c.unreachable;
        break;
      // Takes kStateChanging and any value not named above, so the counts still add up to the
      // number of hosts.
      default:
        ++c.changing;
        break;
    }
  });
  return c;
}

const char* StateWord(int32_t state) {
  switch (state) {
    case kStateUp:
      return "up";
    case kStateChanging:
      return "changing";
    case kStateDown:
      return "down";
    case kStateLostRate:
      return "over the loss threshold";
    case kStateUnreachable:
      return "unreachable";
    default:
      return "";
  }
}

std::string SettleLine(const HostRecord& host) {
  // Names and host names are shown escaped: each host stays one line of the output.
  std::string line = host.name.empty() ? std::string() : EscapeControls(host.name) + " ";
  line += EscapeControls(AddressText(host)) + " " + StateWord(host.eventState);
  // Only a host that is up or over the loss threshold gets figures; for the other states the line
  // ends with the state word.
  if (host.eventState == kStateUp) line += ", " + Ms(host.rttLast);
  if (host.eventState == kStateLostRate) line += ", " + LostRateText(host.lostRate) + " lost, " + Ms(host.rttLast);
  return line;
}

std::string CountLine(const HostStateCounts& c) {
  std::string line = std::to_string(c.up) + " up, " + std::to_string(c.changing) + " changing, " +
                     std::to_string(c.down) + " down, " + std::to_string(c.lossRate) + " over the loss threshold";
  // Only where the alerting options make them: without parents there are none.
  if (c.unreachable > 0) line += ", " + std::to_string(c.unreachable) + " unreachable";
  if (c.suspended > 0) line += ", " + std::to_string(c.suspended) + " suspended";
  return line;
}

std::string StatusHeading(bool probing, uint32_t hosts, const HostStateCounts& counts) {
  std::string text = std::string(kProgramTitle) + ": ";
  // The instance that answers runs, and refuses --add meanwhile.
  if (hosts == 0) {
    return text +
           "no hosts are configured; add one with Add IP in the window, or stop Hostwarden and run: hostwarden --add "
           "ADDRESS";
  }
  return text + (probing ? "probing " : "probing stopped, ") + std::to_string(hosts) +
         (hosts == 1 ? " host: " : " hosts: ") + CountLine(counts);
}

std::string StatusText(bool probing, const std::string& note) {
  // kColumns comes last and so equals the number of columns; a new column goes before it and needs
  // a cell in the heading and in each host's row.
  enum { kName, kAddress, kState, kSent, kReceived, kLoss, kMicros, kTimes, kColumns };
  using Row = std::array<std::string, kColumns>;
  // The heading is the first row, so its words take part in the column widths like any other cell.
  std::vector<Row> rows = {
      {"NAME", "ADDRESS / HOST NAME", "STATE", "SENT", "RECEIVED", "LOSS", "LAST µs", "MIN/MAX/AVG/LAST"}};
  ForEachListedHost([&](uint32_t, HostRecord& h) {
    if (OtherShare(h)) return;
    rows.push_back(
        {EscapeControls(h.name), EscapeControls(AddressText(h)),
         h.IsSuspended() ? "suspended" : StateWord(h.eventState), std::to_string(h.sentCount.load()),
         std::to_string(h.recvCount.load()), LostRateText(h.lostRate),
         // The last round trip to the microsecond, from the kernel's stamps.
         h.recvCount.load() == 0 ? std::string("-") : std::to_string(h.lastRttMicros),
         // Before its first reply a host has no round trips to show, not zeros.
         h.recvCount.load() == 0 ? std::string("no reply yet") : StatsText(h.rttMin, h.rttMax, h.rttAvg, h.rttLast)});
  });
  // The heading row is not a host. With no hosts left, the text ends after the line that says how
  // to add one, without note or table.
  uint32_t hosts = static_cast<uint32_t>(rows.size() - 1);
  std::string text = StatusHeading(probing, hosts, hosts == 0 ? HostStateCounts{} : CountHostStates()) + "\n";
  if (hosts == 0) return text;
  if (!note.empty()) text += note + "\n";
  std::array<size_t, kColumns> width{};
  for (const Row& r : rows) {
    // Widths are measured in characters shown, not bytes, as the padding below is.
    for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], Shown(r[c]));
  }
  for (const Row& r : rows) {
    std::string line;
    for (size_t c = 0; c < kColumns; ++c) {
      // Cannot go below zero, since the width is the largest Shown value in that column.
      std::string pad(width[c] - Shown(r[c]), ' ');
      bool number = c == kSent || c == kReceived || c == kLoss || c == kMicros;
      // Numbers are padded on the left, texts on the right: in a column six wide, 42 gets four
      // spaces before it. The last column gets no padding, so lines carry no trailing spaces from
      // it.
      line += number ? pad + r[c] : r[c] + (c + 1 < kColumns ? pad : "");
      if (c + 1 < kColumns) line += "  ";
    }
    text += line + "\n";
  }
  return text;
}

FirstSettleLines::FirstSettleLines(std::function<void(const std::string&)> say, HostRows* next)
    : say_(std::move(say)), next_(next), told_(kHostCapacity, 0) {}

void FirstSettleLines::RefreshRow(int row) {
  if (next_ != nullptr) next_->RefreshRow(row);
}

void FirstSettleLines::RefreshAddressColumn(int row) {
  if (next_ != nullptr) next_->RefreshAddressColumn(row);
}

void FirstSettleLines::SetRowImage(int row, int image) {
  // A negative row is ruled out before the cast, which would turn it into a huge row number.
  HostRecord* host = row >= 0 ? HostAtRow(static_cast<uint32_t>(row)) : nullptr;
  if (host != nullptr && image != kStateChanging) {
    uint32_t slot = RowToSlot[static_cast<uint32_t>(row)];
    // The mark is per slot rather than per row, so a host that moves to another row is not told
    // again.
    if (slot < told_.size() && told_[slot] == 0) {
      told_[slot] = 1;
      say_(SettleLine(*host));
    }
  }
  // Passed on in every case, whether or not a line was said, so the next receiver misses no image
  // change.
  if (next_ != nullptr) next_->SetRowImage(row, image);
}

}  // namespace hw
