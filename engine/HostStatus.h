#pragma once
// The watched hosts' state in words, for a person at a terminal: the line the headless
// runner prints when a host's state first settles, the count it prints every minute,
// and the host table that `hostwarden --status` shows. A host that answers from its
// first request raises no event, so without these a first run would show nothing.
// Window thread only: the figures are the window thread's.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/HostRecord.h"
#include "core/ViewInterfaces.h"

namespace hw {

struct HostStateCounts {
  uint32_t up = 0;
  uint32_t changing = 0;
  uint32_t down = 0;
  uint32_t lossRate = 0;     // over the loss threshold
  uint32_t suspended = 0;    // listed but not probed; counted here only
  uint32_t unreachable = 0;  // behind a parent that is down
};

// The listed hosts by their state.
HostStateCounts CountHostStates();

// "up", "changing", "down", "over the loss threshold"; "" for any other value.
const char* StateWord(int32_t state);

// "Loopback 127.0.0.1 up, 0 ms": name (when it has one), address text, state, and the
// figures that state is judged by.
std::string SettleLine(const HostRecord& host);

// "1 up, 0 changing, 0 down, 0 over the loss threshold", and ", 2 suspended" when any are.
std::string CountLine(const HostStateCounts& counts);

// The first line of --status (without its line break): the program, whether it probes,
// the hosts and their counts; with no hosts, how to add one.
std::string StatusHeading(bool probing, uint32_t hosts, const HostStateCounts& counts);

// The answer to --status: a heading with the counts, then one row per listed host with
// its state, requests sent and replies received, loss rate and round-trip times. A
// note (probing falls behind) follows the heading as a line of its own.
std::string StatusText(bool probing, const std::string& note = {});

// Host rows that tell `say` the first settled state of every host and pass each call
// on to `next` (which may be null).
class FirstSettleLines : public HostRows {
 public:
  explicit FirstSettleLines(std::function<void(const std::string&)> say, HostRows* next = nullptr);

  void RefreshRow(int row) override;
  void RefreshAddressColumn(int row) override;
  void SetRowImage(int row, int image) override;

 private:
  std::function<void(const std::string&)> say_;
  HostRows* next_;
  std::vector<uint8_t> told_;  // per slot: its first settled state was told
};

}  // namespace hw
