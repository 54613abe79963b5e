// The Alertmanager alerts: batches, re-sends, resolution and back-off, with the time
// given by the test, against a small HTTP peer of the test's own on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/HostEntry.h"
#include "engine/AlertSender.h"

namespace hw {
namespace {

// Answers every POST with `status` and keeps what it was sent.
class AlertPeer {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back for
  // Url(). The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns, even if Run has not reached accept yet.
  explicit AlertPeer(int status) : status_(status) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The shutdown makes the accept that Run blocks in fail, which ends its loop; without it the
  // join would wait forever.
  ~AlertPeer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  HttpUrl Url() const { return {"127.0.0.1", port_, ""}; }
  // Returns a copy taken under the lock, since the peer's thread may append while the test reads.
  std::vector<std::string> Bodies() {
    std::lock_guard g(m_);
    return bodies_;
  }
  std::vector<std::string> Heads() {
    std::lock_guard g(m_);
    return heads_;
  }

 private:
  // Serves one connection at a time and one request on each, then closes it. The request is stored
  // before the answer goes out, so once a sender has its answer, Bodies and Heads already contain
  // that request.
  void Run() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char b[65536];
      // Stays npos until the whole head has arrived; from then on it is the full length of the
      // request.
      size_t want = std::string::npos;
      while (want == std::string::npos || in.size() < want) {
        ssize_t n = recv(c, b, sizeof b, 0);
        // A client that stops early ends the reading, and what came so far is still recorded and
        // answered.
        if (n <= 0) break;
        in.append(b, static_cast<size_t>(n));
        size_t head = in.find("\r\n\r\n");
        if (want == std::string::npos && head != std::string::npos) {
          size_t at = in.find("Content-Length: ");
          // The 16 skips the text "Content-Length: ". A head of 120 bytes announcing 50 gives 120
          // + 4 + 50 = 174. A match behind the head belongs to the body and is ignored, as is a
          // missing header: both count as length 0.
          want = head + 4 + (at < head ? std::stoul(in.substr(at + 16)) : 0);
        }
      }
      {
        std::lock_guard g(m_);
        size_t head = in.find("\r\n\r\n");
        heads_.push_back(in.substr(0, head));
        bodies_.push_back(head == std::string::npos ? "" : in.substr(head + 4));
      }
      std::string answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\n\r\n";
      // MSG_NOSIGNAL turns a connection the client has already closed into an error return instead
      // of a SIGPIPE that would end the test process.
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int status_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> bodies_, heads_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

HostSnapshot Hosts(uint32_t count, int32_t state, uint32_t first = 0) {
  HostSnapshot s;
  for (uint32_t i = first; i < first + count; ++i) {
    HostSample h;
    h.address = htonl(0x0A000000u + i);
    h.state = state;
    h.name = i == 0 ? "db \"main\"\n\xE9" : "";
    s.hosts.push_back(h);
  }
  return s;
}

constexpr int64_t kWall = 1798000000000;  // 2026-12-23T04:26:40Z
// The monotonic tick is separate from the wall clock: re-sends and back-off are driven by ticks,
// while the wall time fills the timestamps in the JSON.
constexpr Tick t0 = 5000;

TEST(AlertSenderTest, AnAlertCarriesItsLabelsSummaryAndAnEndThreeMinutesAhead) {
  AlertBook book("probe-1");
  book.Observe(Hosts(1, kStateDown), kWall);
  auto due = book.Due(t0, kWall);
  ASSERT_EQ(due.size(), 1u);
  const std::string& json = due[0].json;
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(json.back(), ']');
  EXPECT_NE(json.find("\"alertname\":\"HostDown\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"address\":\"10.0.0.0\""), std::string::npos) << json;
  // Quotes, line breaks and bytes that are no UTF-8 are escaped or replaced.
  EXPECT_NE(json.find("\"host\":\"db \\\"main\\\"\\u000a\xEF\xBF\xBD\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"instance\":\"probe-1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"summary\":\"host db"), std::string::npos) << json;
  EXPECT_NE(json.find("is down\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"startsAt\":\"" + Rfc3339(kWall) + "\""), std::string::npos) << json;
  // 180000 ms is the three minutes after which an alert ends by itself unless it is sent again.
  EXPECT_NE(json.find("\"endsAt\":\"" + Rfc3339(kWall + 180000) + "\""), std::string::npos) << json;
  EXPECT_EQ(Rfc3339(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(Rfc3339(1798000000123), "2026-12-23T04:26:40.123Z");
}

TEST(AlertSenderTest, AStormGoesInRequestsOfAtMostAThousand) {
  AlertBook book("m");
  book.Observe(Hosts(65535, kStateDown), kWall);
  auto due = book.Due(t0, kWall);
  // 65535 alerts make 65 full requests of 1000 and a last one of 535.
  ASSERT_EQ(due.size(), 66u);
  size_t total = 0;
  for (const AlertBatch& b : due) {
    EXPECT_LE(b.count, kAlertsPerRequest);
    // Counts the alerts in the text itself, so that the batch's count field is checked against
    // what would really be sent.
    EXPECT_EQ(Count(b.json, "\"alertname\""), b.count);
    total += b.count;
  }
  EXPECT_EQ(total, 65535u);
  // Up, changing-before-settling and over-the-loss-threshold hosts raise nothing.
  AlertBook quiet("m");
  // One host for each state that must stay silent: up, -1 for not yet settled, and over the loss
  // threshold.
  HostSnapshot s = Hosts(3, kStateUp);
  s.hosts[1].state = -1;
  s.hosts[2].state = kStateLostRate;
  quiet.Observe(s, kWall);
  EXPECT_TRUE(quiet.Due(t0, kWall).empty());
}

TEST(AlertSenderTest, TheQuieterAlertsStatesHaveAlertsOfTheirOwn) {
  AlertBook book("m");
  HostSnapshot s = Hosts(3, kStateUp);
  s.hosts[0].state = kStateUnreachable;
  s.hosts[1].degraded = true;
  s.hosts[2].state = kStateDown;
  s.hosts[2].flapping = true;  // down and flapping: two alerts
  book.Observe(s, kWall);
  auto due = book.Due(t0, kWall);
  ASSERT_EQ(due.size(), 1u);
  const std::string& json = due[0].json;
  // Three hosts give four alerts, because the third is both down and flapping; the degraded one is
  // otherwise up.
  EXPECT_EQ(due[0].count, 4u) << json;
  for (const char* name : {"HostUnreachable", "HostDegraded", "HostDown", "HostFlapping"})
    EXPECT_EQ(Count(json, std::string("\"alertname\":\"") + name + "\""), 1u) << name << ": " << json;
  // The flapping stops: only that alert is resolved.
  s.hosts[2].flapping = false;
  book.Observe(s, kWall + 1000);
  EXPECT_EQ(book.Active(), 3u);
  EXPECT_EQ(book.Resolving(), 1u);
}

TEST(AlertSenderTest, ActiveAlertsAreSentAgainEveryMinuteAndResolvedOnceAtRecovery) {
  AlertPeer peer(200);
  std::vector<AlertTarget> targets{{peer.Url()}};
  AlertBook book("m");
  book.Observe(Hosts(3, kStateDown), kWall);
  EXPECT_EQ(SendDueAlerts(book, targets, t0, kWall), 1u);
  // One millisecond before the minute is over nothing is due; at the full minute all three are.
  EXPECT_TRUE(book.Due(t0 + kAlertResendMs - 1, kWall + 59999).empty());
  // Due does not mark anything as sent: the same batch is still there for SendDueAlerts below.
  auto again = book.Due(t0 + kAlertResendMs, kWall + 60000);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].count, 3u);
  // The re-send moves the end forward to three minutes from now, so a single lost re-send does not
  // let a live alert expire.
  EXPECT_NE(again[0].json.find(Rfc3339(kWall + 60000 + 180000)), std::string::npos);
  EXPECT_EQ(SendDueAlerts(book, targets, t0 + kAlertResendMs, kWall + 60000), 1u);

  // Host 1 recovers: its resolution (endsAt now) goes once, the others wait.
  HostSnapshot later = Hosts(3, kStateDown);
  later.hosts[1].state = kStateUp;
  book.Observe(later, kWall + 70000);
  // Ten seconds after the last send the two hosts still down are not due until 120000, so the
  // batch holds the resolution alone.
  auto resolved = book.Due(t0 + 70000, kWall + 70000);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].count, 1u);
  EXPECT_NE(resolved[0].json.find("\"address\":\"10.0.0.1\""), std::string::npos);
  EXPECT_NE(resolved[0].json.find("\"endsAt\":\"" + Rfc3339(kWall + 70000) + "\""), std::string::npos);
  EXPECT_EQ(SendDueAlerts(book, targets, t0 + 70000, kWall + 70000), 1u);
  EXPECT_EQ(book.Active(), 2u);
  // Once accepted, a resolution is forgotten, which is why nothing is due a millisecond later.
  EXPECT_EQ(book.Resolving(), 0u);
  EXPECT_TRUE(book.Due(t0 + 70001, kWall + 70001).empty());
  // A host no longer listed is resolved as well.
  book.Observe(HostSnapshot{}, kWall + 80000);
  // The two alerts still active, hosts 0 and 2, are resolved at once by the empty list, without
  // waiting for their next re-send.
  EXPECT_EQ(book.Due(t0 + 80000, kWall + 80000)[0].count, 2u);

  auto heads = peer.Heads();
  // One request for each SendDueAlerts call, at 0, 60000 and 70000 ms; the Due calls in between
  // send nothing.
  ASSERT_EQ(heads.size(), 3u);
  for (const std::string& h : heads) {
    EXPECT_EQ(h.rfind("POST /api/v2/alerts HTTP/1.1\r\n", 0), 0u) << h;
    EXPECT_NE(h.find("Content-Type: application/json"), std::string::npos) << h;
  }
  EXPECT_EQ(Count(peer.Bodies()[2], "\"alertname\""), 1u);
}

TEST(AlertSenderTest, AnUnreachableAlertmanagerIsRetriedWithBackOff) {
  // A port with nobody listening: every connection is refused at once.
  uint16_t deadPort = 0;
  {
    // The peer is destroyed at the end of the block, which closes its port but leaves the number
    // known.
    AlertPeer gone(200);
    deadPort = gone.Url().port;
  }
  AlertPeer good(200);
  AlertPeer failing(503);
  // Two ways to fail, a refused connection and an answer of 503, must lead to the same back-off.
  std::vector<AlertTarget> targets{{{"127.0.0.1", deadPort, ""}}, {failing.Url()}};
  AlertBook book("m");
  book.Observe(Hosts(2, kStateDown), kWall);
  uint64_t failures = 0;
  // Doubling from 1 s up to 60 s; no attempt within the back-off.
  const uint32_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  Tick now = t0;
  for (uint32_t backoff : expected) {
    EXPECT_EQ(SendDueAlerts(book, targets, now, kWall, &failures), 0u);
    EXPECT_EQ(targets[0].backoffMs, backoff);
    EXPECT_EQ(targets[1].backoffMs, backoff);
    const uint64_t before = failures;
    // The first failure at tick 5000 sets 1000 ms: a call at 5999 must try nobody, and the next
    // round at 6000 fails again and doubles to 2000. After 32000 the limit of 60000 takes the
    // place of 64000.
    EXPECT_EQ(SendDueAlerts(book, targets, now + backoff - 1, kWall, &failures), 0u);
    EXPECT_EQ(failures, before) << "tried within its back-off";
    now += backoff;
  }
  // One request per round reached the peer, none from the calls made within the back-off.
  EXPECT_EQ(failing.Bodies().size(), std::size(expected));
  // Failed sends lose nothing: both alerts are still held for the next attempt.
  EXPECT_EQ(book.Active(), 2u);
  // An HA pair where one answers: the alerts go through it, the other keeps backing off.
  targets[1] = {good.Url()};
  EXPECT_EQ(SendDueAlerts(book, targets, now, kWall, &failures), 1u);
  EXPECT_EQ(targets[1].backoffMs, 0u);
  EXPECT_EQ(good.Bodies().size(), 1u);
  // Delivery to one target is enough to count the alerts as sent, so they are not due again for
  // the sake of the other.
  EXPECT_TRUE(book.Due(now + 1, kWall).empty());
}

TEST(AlertSenderTest, TheSettingListsHttpUrls) {
  std::vector<std::string> refused;
  // Five entries: two good ones with blanks around them, an https URL and one without a host,
  // which are refused, and an empty one that is skipped without being reported.
  auto urls = AlertmanagerUrls(" http://am1:9093 , http://10.0.0.5:9094/prefix/,https://x:1,, http://", &refused);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].host, "am1");
  EXPECT_EQ(urls[0].port, 9093);
  EXPECT_EQ(urls[0].path, "");
  EXPECT_EQ(urls[1].port, 9094);
  // The trailing slash is dropped, so that the API path can be appended directly.
  EXPECT_EQ(urls[1].path, "/prefix");
  EXPECT_EQ(refused.size(), 2u);
}

}  // namespace
}  // namespace hw
