/*
 * Gathers events into one mail per mail group. The first event of a group opens a digest and fixes
 * its due time, and later ones add their line and counts. TakeDue closes the digests whose time
 * has come, TakeAll every open one, and both build the mail through Close. Close clears the
 * gathered events but keeps the set of hosts not up, so a recovery can be recognised across
 * several digests.
 */
#include "notify/MailDigest.h"

#include <algorithm>

namespace hw {

namespace {

// Room kept in the body for its first line and the line that says what was cut.
constexpr size_t kDigestFrame = 256;

std::string Hosts(uint64_t n) { return std::to_string(n) + (n == 1 ? " host" : " hosts"); }

}  // namespace

std::string DigestKind(std::string_view event) {
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"point is down", "down"},
      {"point is up", "up"},
      {"the state of point is changed", "changing"},
      {"lost rate is more than switch", "losing packets"},
  };
  for (const auto& [text, kind] : kKnown)
    if (event == text) return std::string(kind);
  // Other states lose the prefix; a text without it, or with nothing behind it, is returned whole.
  constexpr std::string_view kPoint = "point is ";
  if (event.size() > kPoint.size() && event.substr(0, kPoint.size()) == kPoint)
    return std::string(event.substr(kPoint.size()));
  return std::string(event);
}

void MailDigest::Add(uint16_t group, const DigestEvent& event, std::time_t now, DigestTiming timing) {
  Group& g = groups_[group];
  if (!g.open) {
    g.open = true;
    // At most one mail per interval: events soon after a mail wait for the interval's end.
    g.due = now + timing.waitSeconds;
    // With a wait of 30 s, an interval of 300 s and a mail sent at 1000, an event at 1100 is due
    // at 1300, not 1130; one at 1290 is due at 1320.
    if (g.sent) g.due = std::max(g.due, g.sentAt + timing.intervalSeconds);
    g.first = event;
  }
  ++g.events;
  if (event.up) ++g.upEvents;
  g.highPriority = std::max(g.highPriority, event.highPriority);
  const std::string kind = DigestKind(event.event);
  auto k = std::find_if(g.kinds.begin(), g.kinds.end(), [&](const auto& e) { return e.first == kind; });
  if (k == g.kinds.end())
    g.kinds.emplace_back(kind, 1);
  else
    ++k->second;

  std::string line = event.time + "    " + event.event + "    " + event.name + "    " + event.address + "\r\n";
  if (g.cut == 0 && g.lines.size() + line.size() + kDigestFrame <= kMaxDigestBodyBytes)
    g.lines += line;
  else
    ++g.cut;  // oldest first: once one is cut, every later one is too

  if (event.up) {
    g.down.erase(event.host);
  } else {
    // Any event that is not up counts here, a changing state or packet loss included. The pointer
    // serves only as the host's identity and is not followed.
    g.down.insert(event.host);
    g.stormPeak = std::max(g.stormPeak, g.down.size());
  }
}

DigestMail MailDigest::Close(uint16_t id, Group& g) {
  DigestMail mail;
  mail.group = id;
  mail.events = g.events;
  // A storm is over when every host that went down in it is up again.
  const bool allClear = g.upEvents > 0 && g.down.empty() && g.stormPeak > 1;
  // A lone event goes out as its own mail, unless it is the up event that ends a storm: that one
  // still gets the all-clear text.
  if (g.events == 1 && !allClear) {
    mail.subject = std::move(g.first.subject);
    mail.body = std::move(g.first.body);
    mail.highPriority = g.first.highPriority;
  } else {
    mail.highPriority = g.highPriority;
    if (allClear) {
      mail.subject = "Hostwarden: all " + Hosts(g.stormPeak) + " up again";
      mail.body = "Every host that went down is up again (" + Hosts(g.stormPeak) + ").\r\n\r\n";
    } else {
      uint64_t down = 0, up = 0;
      std::string others;
      for (const auto& [kind, n] : g.kinds) {
        if (kind == "down")
          down = n;
        else if (kind == "up")
          up = n;
        else
          others += ", " + std::to_string(n) + " " + kind;
      }
      // Counts of 3, 1 and 2 changing give "3 hosts down, 1 up, 2 changing".
      mail.subject = "Hostwarden: " + Hosts(down) + " down, " + std::to_string(up) + " up" + others;
    }
    mail.body += std::to_string(g.events) + " events, oldest first:\r\n\r\n";
    mail.body += g.lines;
    if (g.cut > 0) mail.body += "and " + std::to_string(g.cut) + " more events: see the log file\r\n";
  }
  // Otherwise the peak stays, so that a later digest can still announce the recovery.
  if (allClear) g.stormPeak = 0;
  g.open = false;
  g.events = g.upEvents = g.cut = 0;
  g.first = DigestEvent{};
  g.kinds.clear();
  g.lines.clear();
  g.lines.shrink_to_fit();
  g.highPriority = 0;
  return mail;
}

void MailDigest::TakeDue(std::time_t now, std::vector<DigestMail>* mails) {
  for (auto& [id, g] : groups_) {
    if (!g.open || now < g.due) continue;
    mails->push_back(Close(id, g));
    // The next digest's interval is counted from here; TakeAll leaves these two fields alone.
    g.sent = true;
    g.sentAt = now;
  }
}

void MailDigest::TakeAll(std::vector<DigestMail>* mails) {
  for (auto& [id, g] : groups_)
    if (g.open) mails->push_back(Close(id, g));
}

bool MailDigest::Pending() const {
  return std::any_of(groups_.begin(), groups_.end(), [](const auto& e) { return e.second.open; });
}

}  // namespace hw
