#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/MailDigest.h"

namespace hw {
namespace {

// Hosts by number: their identity is the address of an entry here.
char hosts[70000];

DigestEvent Event(int host, const char* event, bool up = false) {
  const std::string n = std::to_string(host);
  return {.host = &hosts[host],
          .up = up,
          .time = "T" + n,
          .event = event,
          .name = "host " + n,
          .address = "10.0." + std::to_string(host / 256) + "." + std::to_string(host % 256),
          .subject = "own subject " + n,
          .body = "own body " + n,
          .highPriority = static_cast<uint16_t>(host % 2)};
}
DigestEvent Down(int host) { return Event(host, "point is down"); }
DigestEvent Up(int host) { return Event(host, "point is up", true); }

std::vector<DigestMail> Due(MailDigest& d, std::time_t now) {
  std::vector<DigestMail> mails;
  d.TakeDue(now, &mails);
  return mails;
}

const DigestTiming kTiming{10, 60};

// The events of a group that come within the wait of its first join one digest; the
// first event after it opens the next, which waits for the interval.
TEST(MailDigest, TheWaitAndTheInterval) {
  struct Case {
    const char* what;
    std::vector<std::time_t> events;                      // seconds of down events of distinct hosts
    std::vector<std::time_t> takes;                       // when the digest is asked for its mails
    std::vector<std::pair<std::time_t, uint64_t>> mails;  // when a mail came, with how many events
  } cases[] = {
      {"all within the wait", {0, 3, 9}, {5, 9, 10, 11}, {{10, 3}}},
      {"one at the wait's end still joins", {0, 10}, {10, 11}, {{10, 2}}},
      {"one after the mail waits for the interval", {0, 11, 30}, {10, 11, 69, 70, 71}, {{10, 1}, {70, 2}}},
      {"the interval counts from the mail, not from the event", {0, 25}, {20, 30, 79, 80}, {{20, 1}, {80, 1}}},
      {"after a quiet interval only the wait", {0, 200}, {10, 209, 210}, {{10, 1}, {210, 1}}},
      {"a late tick sends what is due at once", {0, 1}, {500}, {{500, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailDigest d;
    std::vector<std::pair<std::time_t, uint64_t>> got;
    size_t e = 0;
    for (std::time_t take : c.takes) {
      for (; e < c.events.size() && c.events[e] <= take; ++e) d.Add(1, Down(static_cast<int>(e)), c.events[e], kTiming);
      for (const DigestMail& m : Due(d, take)) got.emplace_back(take, m.events);
    }
    EXPECT_EQ(got, c.mails);
    EXPECT_FALSE(d.Pending());
  }
}

// A digest of one event is that event's own mail; a bigger one counts the kinds and lists
// the events oldest first.
TEST(MailDigest, SubjectAndBody) {
  struct Case {
    const char* what;
    std::vector<DigestEvent> events;
    std::string subject;
    std::string body;
    uint16_t highPriority;
  } cases[] = {
      {"one event", {Down(7)}, "own subject 7", "own body 7", 1},
      {"one up event", {Up(4)}, "own subject 4", "own body 4", 0},
      {"downs and ups",
       {Down(1), Down(2), Up(3)},
       "Hostwarden: 2 hosts down, 1 up",
       "3 events, oldest first:\r\n\r\n"
       "T1    point is down    host 1    10.0.0.1\r\n"
       "T2    point is down    host 2    10.0.0.2\r\n"
       "T3    point is up    host 3    10.0.0.3\r\n",
       1},
      {"other kinds are counted the same way",
       {Event(2, "point is unreachable"), Down(4), Event(6, "lost rate is more than switch"),
        Event(8, "point is unreachable"), Event(10, "the state of point is changed"), Event(12, "point is flapping")},
       "Hostwarden: 1 host down, 0 up, 2 unreachable, 1 losing packets, 1 changing, 1 flapping",
       "6 events, oldest first:\r\n\r\n"
       "T2    point is unreachable    host 2    10.0.0.2\r\n"
       "T4    point is down    host 4    10.0.0.4\r\n"
       "T6    lost rate is more than switch    host 6    10.0.0.6\r\n"
       "T8    point is unreachable    host 8    10.0.0.8\r\n"
       "T10    the state of point is changed    host 10    10.0.0.10\r\n"
       "T12    point is flapping    host 12    10.0.0.12\r\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailDigest d;
    for (const DigestEvent& e : c.events) d.Add(3, e, 100, kTiming);
    std::vector<DigestMail> mails = Due(d, 110);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].group, 3);
    EXPECT_EQ(mails[0].subject, c.subject);
    EXPECT_EQ(mails[0].body, c.body);
    EXPECT_EQ(mails[0].highPriority, c.highPriority);
    EXPECT_EQ(mails[0].events, c.events.size());
  }
}

// The body stops short of 256 KB, oldest first, and says how many events it left out.
TEST(MailDigest, TheBodyIsCutAt256KB) {
  for (int count : {2000, 65535}) {
    SCOPED_TRACE(count);
    MailDigest d;
    for (int i = 0; i < count; ++i) d.Add(1, Down(i), 5, kTiming);
    std::vector<DigestMail> mails = Due(d, 15);
    ASSERT_EQ(mails.size(), 1u);
    const std::string& body = mails[0].body;
    EXPECT_EQ(mails[0].subject, "Hostwarden: " + std::to_string(count) + " hosts down, 0 up");
    EXPECT_LE(body.size(), kMaxDigestBodyBytes);
    EXPECT_EQ(body.rfind(std::to_string(count) + " events, oldest first:\r\n\r\nT0    point is down    host 0    ", 0),
              0u);
    size_t listed = 0;
    for (size_t at = body.find("    point is down    "); at != std::string::npos;
         at = body.find("    point is down    ", at + 1))
      ++listed;
    const std::string tail = body.substr(body.rfind("\r\n", body.size() - 3) + 2);
    if (count == 2000) {
      EXPECT_EQ(listed, 2000u);  // all fit
      EXPECT_EQ(tail, "T1999    point is down    host 1999    10.0.7.207\r\n");
    } else {
      EXPECT_GT(body.size(), kMaxDigestBodyBytes - 1024);  // filled, not cut early
      EXPECT_EQ(tail, "and " + std::to_string(count - listed) + " more events: see the log file\r\n");
      // The last event listed is the one before the first left out.
      const std::string last = "host " + std::to_string(listed - 1) + "    ";
      EXPECT_NE(body.find(last), std::string::npos);
      EXPECT_EQ(body.find("host " + std::to_string(listed) + "    "), std::string::npos);
    }
  }
}

// When every host that went down in a storm is up again, the digest says so; a single
// host that went down and came back is no storm.
TEST(MailDigest, AllClearEndsAStorm) {
  MailDigest d;
  for (int i = 0; i < 3; ++i) d.Add(1, Down(i), 0, kTiming);
  ASSERT_EQ(Due(d, 10).size(), 1u);
  // Two back in the next digest: not yet all clear.
  d.Add(1, Up(0), 20, kTiming);
  d.Add(1, Up(1), 21, kTiming);
  std::vector<DigestMail> mails = Due(d, 70);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Hostwarden: 0 hosts down, 2 up");
  // The last one, alone in its digest, still says the storm is over.
  d.Add(1, Up(2), 200, kTiming);
  mails = Due(d, 210);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Hostwarden: all 3 hosts up again");
  EXPECT_EQ(mails[0].body,
            "Every host that went down is up again (3 hosts).\r\n\r\n"
            "1 events, oldest first:\r\n\r\nT2    point is up    host 2    10.0.0.2\r\n");
  // Then one host down and up again: its own mails.
  d.Add(1, Down(5), 300, kTiming);
  mails = Due(d, 310);
  d.Add(1, Up(5), 400, kTiming);
  Due(d, 410).swap(mails);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "own subject 5");
  // A storm that ends within its own digest says so too.
  for (int i = 10; i < 14; ++i) d.Add(1, Down(i), 500, kTiming);
  for (int i = 10; i < 14; ++i) d.Add(1, Up(i), 501, kTiming);
  mails = Due(d, 510);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Hostwarden: all 4 hosts up again");
  EXPECT_EQ(mails[0].events, 8u);
}

// Each mail group has a digest and an interval of its own.
TEST(MailDigest, SeveralMailGroups) {
  MailDigest d;
  d.Add(2, Down(1), 0, kTiming);
  d.Add(1, Down(2), 4, kTiming);
  d.Add(2, Down(3), 5, kTiming);
  d.Add(1, Up(4), 8, kTiming);
  d.Add(1, Down(5), 9, kTiming);
  std::vector<DigestMail> mails = Due(d, 10);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].group, 2);
  EXPECT_EQ(mails[0].subject, "Hostwarden: 2 hosts down, 0 up");
  EXPECT_TRUE(d.Pending());
  mails = Due(d, 14);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].group, 1);
  EXPECT_EQ(mails[0].subject, "Hostwarden: 2 hosts down, 1 up");
  // Group 2's interval runs from its own mail.
  d.Add(1, Down(6), 20, kTiming);
  d.Add(2, Down(7), 20, kTiming);
  EXPECT_TRUE(Due(d, 69).empty());
  mails = Due(d, 70);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].group, 2);
  mails = Due(d, 74);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].group, 1);
  // At the end every open digest is given, due or not.
  d.Add(3, Down(8), 100, kTiming);
  d.Add(1, Down(9), 100, kTiming);
  mails.clear();
  d.TakeAll(&mails);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].group, 1);
  EXPECT_EQ(mails[1].group, 3);
  EXPECT_FALSE(d.Pending());
}

}  // namespace
}  // namespace hw
