#pragma once
// Alert mail under storms: the events of one mail group are gathered into a digest.
// The first event of a group opens one, the group's events within the wait join it,
// and then one mail goes out; events within the interval after that mail gather into
// the next. A digest of a single event is that event's own mail; a bigger one counts
// the events by kind in its subject ("Hostwarden: 3 hosts down, 1 up") and lists them,
// oldest first, in a body of at most kMaxDigestBodyBytes. When every host that went
// down in a storm is up again, the digest says so. The kind of an event is read from
// its text, so every event the state decision raises joins in the same way.
//
// Window thread only; time comes from the caller (seconds).
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hw {

inline constexpr size_t kMaxDigestBodyBytes = 256 * 1024;

// One event as the digest needs it.
struct DigestEvent {
  const void* host = nullptr;  // the host's identity (its record), for the all-clear
  bool up = false;             // the host is up after this event
  std::string time;            // the event's time text
  std::string event;           // the event's text ("point is down")
  std::string name;
  std::string address;
  // The event's own mail, sent as it is when the digest holds this event alone.
  std::string subject;
  std::string body;
  uint16_t highPriority = 0;
};

// A mail the digest gives to send, to the recipients of `group`.
struct DigestMail {
  uint16_t group = 0;
  std::string subject;
  std::string body;
  uint16_t highPriority = 0;
  uint64_t events = 0;
};

struct DigestTiming {
  std::time_t waitSeconds = 10;
  std::time_t intervalSeconds = 60;
};

// The short word of an event's kind in a digest's subject: "down", "up", "changing",
// "losing packets"; "point is X" gives X; any other text is its own kind.
std::string DigestKind(std::string_view event);

class MailDigest {
 public:
  void Add(uint16_t group, const DigestEvent& event, std::time_t now, DigestTiming timing);
  // Appends the mails of the digests due by now, in the order of their groups.
  void TakeDue(std::time_t now, std::vector<DigestMail>* mails);
  // Appends every digest still open, due or not (the program ends).
  void TakeAll(std::vector<DigestMail>* mails);
  bool Pending() const;

 private:
  struct Group {
    // The digest being gathered.
    bool open = false;
    std::time_t due = 0;
    uint64_t events = 0;
    uint64_t upEvents = 0;
    DigestEvent first;                                    // its subject and body only
    std::vector<std::pair<std::string, uint64_t>> kinds;  // in the order first seen
    std::string lines;                                    // the event lines that fit
    uint64_t cut = 0;                                     // events left out of the body
    uint16_t highPriority = 0;
    // The last mail, for the interval.
    bool sent = false;
    std::time_t sentAt = 0;
    // The hosts not up, and the most of them at once since the last all-clear.
    std::unordered_set<const void*> down;
    size_t stormPeak = 0;
  };

  static DigestMail Close(uint16_t id, Group& g);

  std::map<uint16_t, Group> groups_;
};

}  // namespace hw
