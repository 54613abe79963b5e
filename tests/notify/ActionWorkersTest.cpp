#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "NotifyFixture.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "mail/MailJob.h"
#include "notify/MailWorker.h"
#include "notify/MessageBoxWorker.h"
#include "notify/ProgramWorker.h"
#include "notify/SoundWorker.h"
#include "platform/Tick.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using test::Eventually;
using namespace std::chrono_literals;

// Stops and joins the worker at the end of a test, whatever happened.
template <typename Worker>
struct Running {
  explicit Running(Worker& w) : worker(w) {}
  ~Running() {
    worker.Stop();
    worker.Join();
  }
  Worker& worker;
};

class SoundTest : public ::testing::Test {
 protected:
  // Waits until the alarm has played `beeps` tones and is silent again.
  bool PlayedAndSilent(size_t beeps) {
    return Eventually([&] { return tone.Count() >= beeps && !sound.Sounding() && sound.queue.Empty(); });
  }
  test::RecordingTone tone;
  CSoundWorker sound{tone};
};

TEST_F(SoundTest, TwoRequestsOfThreeCyclesSoundSixCycles) {
  ASSERT_EQ(sound.PushSound(nullptr, 3), kPushQueued);
  ASSERT_EQ(sound.PushSound(nullptr, 3), kPushQueued);
  Running run(sound);
  sound.Resume();
  ASSERT_TRUE(PlayedAndSilent(12));
  std::this_thread::sleep_for(50ms);  // an alarm that went on would show more tones
  ASSERT_EQ(tone.Count(), 12u);
  for (size_t i = 0; i < tone.beeps.size(); ++i) {
    EXPECT_EQ(tone.beeps[i].hz, i % 2 == 0 ? 3000u : 2000u) << i;
    EXPECT_EQ(tone.beeps[i].ms, 500u) << i;
  }
}

TEST_F(SoundTest, ZeroDuringACountedAlarmSoundsUntilStopped) {
  Running run(sound);
  sound.Resume();
  tone.Hold();
  ASSERT_EQ(sound.PushSound(nullptr, 3), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return tone.Count() >= 1; }));
  ASSERT_EQ(sound.PushSound(nullptr, 0), kPushQueued);
  tone.Release();
  // Far beyond the three counted cycles, it still sounds.
  ASSERT_TRUE(Eventually([&] { return tone.Count() >= 40; }));
  EXPECT_TRUE(sound.Sounding());
  sound.StopSound();
  ASSERT_TRUE(PlayedAndSilent(40));
  // It ends after a whole cycle: high and low tone.
  EXPECT_EQ(tone.Count() % 2, 0u);
}

TEST_F(SoundTest, StopSoundEndsTheCycleAndDropsTheQueue) {
  Running run(sound);
  sound.Resume();
  tone.Hold();
  ASSERT_EQ(sound.PushSound(nullptr, 0), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return tone.Count() >= 1; }));  // first tone of cycle 1
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sound.PushSound(nullptr, 3), kPushQueued);
  sound.StopSound();
  tone.Release();
  ASSERT_TRUE(PlayedAndSilent(2));
  EXPECT_EQ(tone.Count(), 2u);
  EXPECT_EQ(sound.queue.Waiting(), 0);
  // The dropped requests do not come back with the next alarm.
  ASSERT_EQ(sound.PushSound(nullptr, 1), kPushQueued);
  ASSERT_TRUE(PlayedAndSilent(4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tone.Count(), 4u);
}

TEST_F(SoundTest, StopSoundWhileSilentDoesNotTouchTheNextAlarm) {
  Running run(sound);
  sound.Resume();
  sound.StopSound();
  ASSERT_EQ(sound.PushSound(nullptr, 2), kPushQueued);
  ASSERT_TRUE(PlayedAndSilent(4));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tone.Count(), 4u);
}

TEST(SoundQueue, FifteenOfSixteenSlots) {
  test::RecordingTone tone;
  CSoundWorker sound(tone);  // not started: nothing is taken from the ring
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sound.PushSound(nullptr, 1), kPushQueued) << i;
  EXPECT_EQ(sound.PushSound(nullptr, 1), kPushQueueFull);
  EXPECT_EQ(sound.queue.Waiting(), 15);
}

TEST(MessageBoxWorker, OneBoxAtATimeAndTheFifteenthWaitingRefused) {
  test::RecordingMessages messages;
  test::RecordingTarget owner;
  CMessageBoxWorker boxes(&messages);
  Running run(boxes);
  boxes.Resume();
  ASSERT_EQ(boxes.PushMessageBox(&owner, "point is down", "10.0.0.1"), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return messages.Shown() == 1; }));
  // The open box keeps its slot: 14 more fit, the next is refused.
  for (int i = 0; i < 14; ++i)
    ASSERT_EQ(boxes.PushMessageBox(i % 2 == 0 ? &owner : nullptr, "c" + std::to_string(i), "t" + std::to_string(i)),
              kPushQueued)
        << i;
  EXPECT_EQ(boxes.PushMessageBox(&owner, "late", "late"), kPushQueueFull);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(messages.Shown(), 1u);  // the others wait for the first to close
  EXPECT_EQ(owner.Count(), 0u);

  messages.Close();
  ASSERT_TRUE(Eventually([&] { return messages.Shown() == 2; }));
  ASSERT_TRUE(Eventually([&] { return owner.Count() == 1; }));
  EXPECT_EQ(owner.Posted()[0].message, WM_ACTION_DONE);
  EXPECT_EQ(owner.Posted()[0].wParam, 1u);
  EXPECT_EQ(owner.Posted()[0].lParam, 0);
  {
    std::lock_guard lock(messages.m);
    EXPECT_EQ(messages.shown[0].caption, "point is down");
    EXPECT_EQ(messages.shown[0].text, "10.0.0.1");
    EXPECT_EQ(messages.shown[1].caption, "c0");
    EXPECT_EQ(messages.shown[1].text, "t0");
  }
  for (int i = 0; i < 14; ++i) messages.Close();
  ASSERT_TRUE(Eventually([&] { return boxes.queue.Empty(); }));
  EXPECT_EQ(messages.Shown(), 15u);
  // Only the requests that named a window are told: the first and c0, c2, ..., c12.
  ASSERT_TRUE(Eventually([&] { return owner.Count() == 8; }));
  std::vector<WPARAM> tails;
  for (const auto& m : owner.Posted()) tails.push_back(m.wParam);
  EXPECT_EQ(tails, (std::vector<WPARAM>{1, 2, 4, 6, 8, 10, 12, 14}));
}

// Event boxes that stay open until the test closes them, as the desktop's do; the
// worker goes on at once.
class RecordingEventBoxes : public EventBoxScreen {
 public:
  void OpenEventBox(const std::string& caption, const std::string& text) override {
    std::lock_guard lock(m);
    opened.push_back(caption + " " + text);
  }
  void ShowMoreEventsBox(const std::string& text) override {
    std::lock_guard lock(m);
    if (!moreOpen) ++moreOpened;
    moreOpen = true;
    moreText = text;
  }
  size_t Opened() {
    std::lock_guard lock(m);
    return opened.size();
  }
  std::string MoreText() {
    std::lock_guard lock(m);
    return moreText;
  }
  int MoreOpened() {
    std::lock_guard lock(m);
    return moreOpened;
  }
  void CloseMore() {
    std::lock_guard lock(m);
    moreOpen = false;
    moreText.clear();
  }
  std::mutex m;
  std::vector<std::string> opened;
  int moreOpened = 0;
  bool moreOpen = false;
  std::string moreText;
};

TEST(MessageBoxWorker, AStormOpensTwentyBoxesAndOneBoxCountsTheRest) {
  RecordingEventBoxes screen;
  CMessageBoxWorker boxes(nullptr, &screen);
  Running run(boxes);
  boxes.Resume();
  const auto more = [](size_t n) { return std::to_string(n) + " more events: see the event list"; };
  for (int i = 0; i < 5000; ++i) boxes.PushMessageBox(nullptr, "point is down", "10.0.0." + std::to_string(i % 250));
  // The storm outruns the ring of 16 at times; what it refused is counted with the
  // events past the twenty boxes, so every event is either in a box or in the count.
  ASSERT_TRUE(Eventually([&] { return screen.MoreText() == more(5000 - screen.Opened()); }))
      << screen.MoreText() << ", " << screen.Opened() << " boxes";
  const size_t first = screen.Opened();
  EXPECT_LE(first, 20u);
  EXPECT_GE(first, 15u);  // at least those the ring held
  {
    std::lock_guard lock(screen.m);
    EXPECT_EQ(screen.opened[0], "point is down 10.0.0.0");
    EXPECT_EQ(screen.moreOpened, 1);
  }

  // Closed boxes make room for as many new ones; the count goes on in the same box.
  for (int i = 0; i < 5; ++i) boxes.BoxClosed();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(boxes.PushMessageBox(nullptr, "point is up", "10.0.1.1"), kPushQueued);
  const size_t shown = std::min<size_t>(8, 20 - (first - 5));
  // (When all eight find room the count does not change: wait for the boxes too.)
  ASSERT_TRUE(Eventually([&] {
    return screen.Opened() == first + shown && screen.MoreText() == more(5000 - first + 8 - shown);
  })) << screen.MoreText()
      << ", " << screen.Opened() << " boxes";
  EXPECT_EQ(screen.MoreOpened(), 1);

  // Once the user has closed the count, it starts again in a new box (the twenty
  // boxes filled first, should the storm have left room).
  const size_t room = 20 - (first - 5 + shown);
  for (size_t i = 0; i < room; ++i) ASSERT_EQ(boxes.PushMessageBox(nullptr, "point is up", "10.0.1.3"), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return screen.Opened() == first + shown + room; }));
  screen.CloseMore();
  boxes.MoreEventsBoxClosed();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(boxes.PushMessageBox(nullptr, "point is up", "10.0.1.2"), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return screen.MoreText() == more(2); })) << screen.MoreText();
  EXPECT_EQ(screen.MoreOpened(), 2);
  EXPECT_EQ(screen.Opened(), first + shown + room);
}

TEST(ProgramWorker, DoneTellsWhetherTheProgramStarted) {
  test::TempDir dir;
  const std::string marker = dir / "ran";
  const std::string script = dir / "touch.sh";
  std::ofstream(script) << "#!/bin/sh\n: > \"$1\"\n";
  chmod(script.c_str(), 0755);
  test::RecordingTarget done;
  CProgramWorker programs;
  Running run(programs);
  programs.Resume();
  ASSERT_EQ(programs.PushProgram(&done, script, "\"" + marker + "\""), kPushQueued);
  ASSERT_EQ(programs.PushProgram(&done, dir / "missing \"quoted\"; touch " + marker + "2", ""), kPushQueued);
  ASSERT_EQ(programs.PushProgram(nullptr, script, marker + "3"), kPushQueued);
  ASSERT_TRUE(Eventually([&] { return done.Count() == 2 && access((marker + "3").c_str(), F_OK) == 0; }));
  auto posted = done.Posted();
  EXPECT_EQ(posted[0].message, WM_ACTION_DONE);
  EXPECT_EQ(posted[0].wParam, 1u);
  EXPECT_EQ(posted[0].lParam, 1);
  EXPECT_EQ(posted[1].wParam, 2u);
  EXPECT_EQ(posted[1].lParam, 0);
  EXPECT_TRUE(Eventually([&] { return access(marker.c_str(), F_OK) == 0; }));
  EXPECT_NE(access((marker + "2").c_str(), F_OK), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done.Count(), 2u);  // the third named no window
}

// A loopback port on which nobody listens: connecting is refused at once.
uint16_t ClosedLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(MailWorker, RefusedConnectionGivesCodeTwoOrAFailureForTheLog) {
  const uint16_t port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  test::RecordingTarget page;
  test::RecordingTarget logWindow;
  CMailWorker mail;
  mail.SetFailureWindow(&logWindow);
  const std::string to[] = {"ops@example.org"};
  Running run(mail);
  mail.Resume();
  ASSERT_EQ(mail.PushMail({.doneWindow = &page,
                           .server = "127.0.0.1",
                           .port = port,
                           .senderName = "Hostwarden",
                           .senderAddress = "hw@example.org",
                           .recipients = to,
                           .subject = "test",
                           .body = "test",
                           .highPriority = 1}),
            kPushQueued);
  ASSERT_EQ(mail.PushMail({.doneWindow = &page,
                           .server = "127.0.0.1",
                           .port = port,
                           .senderAddress = "hw@example.org",
                           .useLogin = 1,
                           .userName = "user",
                           .password = "secret",
                           .recipients = to,
                           .subject = "test",
                           .body = "test",
                           .highPriority = 1}),
            kPushQueued);
  ASSERT_EQ(mail.PushMail({.server = "127.0.0.1",
                           .port = port,
                           .senderAddress = "hw@example.org",
                           .subject = "the host of 10.0.0.1 is down",
                           .body = "body",
                           .highPriority = 1}),
            kPushQueued);
  ASSERT_TRUE(Eventually([&] { return page.Count() == 2 && logWindow.Count() == 1; }));
  auto posted = page.Posted();
  EXPECT_EQ(posted[0].message, WM_ACTION_DONE);
  EXPECT_EQ(posted[0].wParam, 1u);
  EXPECT_EQ(posted[0].lParam, 2);  // plain session could not be opened
  EXPECT_EQ(posted[1].wParam, 2u);
  EXPECT_EQ(posted[1].lParam, 1);  // log-on session could not be opened
  // The window that asked can learn why, once per mail.
  EXPECT_NE(mail.TakeDoneReason(posted[1].wParam).find("SMTP server 127.0.0.1: "), std::string::npos);
  EXPECT_EQ(mail.TakeDoneReason(posted[1].wParam), "");
  EXPECT_NE(mail.TakeDoneReason(posted[0].wParam), "");
  EXPECT_EQ(logWindow.Posted()[0].message, WM_MAIL_FAILED);
  // Only the mail that named no window is kept for the log.
  auto failures = mail.TakeOutcomes();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].server, "127.0.0.1");
  EXPECT_EQ(failures[0].subject, "the host of 10.0.0.1 is down");
  EXPECT_EQ(failures[0].result, kMailConnectFailed);
  EXPECT_TRUE(mail.TakeOutcomes().empty());
}

TEST(MailWorker, ARefusedRecipientGivesCodeThreeAndNothingIsDelivered) {
  test::SmtpServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(false, &error)) << error;
  test::RecordingTarget page;
  CMailWorker mail;
  const std::string to[] = {"ops@example.org", "refused@example.org"};  // the server knows no refused@
  Running run(mail);
  mail.Resume();
  ASSERT_EQ(mail.PushMail({.doneWindow = &page,
                           .server = "127.0.0.1",
                           .port = server.port(),
                           .senderName = "Hostwarden",
                           .senderAddress = "hw@example.org",
                           .recipients = to,
                           .subject = "test",
                           .body = "test",
                           .highPriority = 1}),
            kPushQueued);
  ASSERT_TRUE(Eventually([&] { return page.Count() == 1; }));
  const auto posted = page.Posted();
  EXPECT_EQ(posted[0].message, WM_ACTION_DONE);
  EXPECT_EQ(posted[0].lParam, 3);  // the session was open, the message refused
  EXPECT_EQ(mail.TakeDoneReason(posted[0].wParam).rfind("SMTP server 127.0.0.1: 550 ", 0), 0u);
  EXPECT_EQ(server.DeliveredCount(), 0);
}

TEST(MailWorker, PushCopiesTheRequestAndOnlyTheCountedRecipients) {
  CMailWorker mail;  // not started
  const std::string to[] = {"a@x", "b@x", "c@x"};
  ASSERT_EQ(mail.PushMail({.server = "smtp.x",
                           .port = 2525,
                           .senderName = "N",
                           .senderAddress = "s@x",
                           .useLogin = 1,
                           .userName = "u",
                           .password = "p",
                           .recipients = std::span<const std::string>(to, 2),
                           .subject = "subj",
                           .body = "body",
                           .highPriority = 0,
                           .security = {kSmtpSecurityTls, "ca.pem"}}),
            kPushQueued);
  const MailRequest& r = mail.queue.Slot(0);
  EXPECT_EQ(r.server, "smtp.x");
  EXPECT_EQ(r.port, 2525);
  EXPECT_EQ(r.senderName, "N");
  EXPECT_EQ(r.senderAddress, "s@x");
  EXPECT_EQ(r.useLogin, 1);
  EXPECT_EQ(r.userName, "u");
  EXPECT_EQ(r.password, "p");
  EXPECT_EQ(r.recipientCount, 2u);
  EXPECT_EQ(r.recipients[0], "a@x");
  EXPECT_EQ(r.recipients[1], "b@x");
  EXPECT_EQ(r.recipients[2], "");
  EXPECT_EQ(r.subject, "subj");
  EXPECT_EQ(r.body, "body");
  EXPECT_EQ(r.highPriority, 0u);
  EXPECT_EQ(r.security.smtpSecurity, kSmtpSecurityTls);
  EXPECT_EQ(r.security.smtpCaFile, "ca.pem");
  for (int i = 1; i < 255; ++i) ASSERT_EQ(mail.PushMail({.server = "s"}), 0);
  EXPECT_EQ(mail.PushMail({.server = "s"}), kPushQueueFull);
}

// A server on loopback that answers every connection with a refusing greeting and
// hangs up, counting the connections.
class RefusingServer {
 public:
  RefusingServer() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd, 16);
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    listenPort = ntohs(a.sin_port);
    thread = std::thread([this] {
      while (!stop.load()) {
        pollfd wait{listenFd, POLLIN, 0};
        if (poll(&wait, 1, 20) <= 0) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections;
        const char greeting[] = "554 5.3.2 no service here\r\n";
        send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
        close(fd);
      }
    });
  }
  ~RefusingServer() {
    stop = true;
    thread.join();
    close(listenFd);
  }
  uint16_t port() const { return listenPort; }
  std::atomic<int> connections{0};

 private:
  int listenFd = -1;
  uint16_t listenPort = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST(MailWorker, AFailedServerFailsItsMailsOfTheNextMinuteAtOnce) {
  RefusingServer server;
  CMailWorker mail;
  Running run(mail);
  mail.Resume();
  const auto push = [&](const std::string& subject) {
    return mail.PushMail({.server = "127.0.0.1",
                          .port = server.port(),
                          .senderAddress = "hw@example.org",
                          .subject = subject,
                          .body = "body"});
  };
  for (const char* subject : {"one", "two", "three"}) ASSERT_EQ(push(subject), kPushQueued);
  std::vector<MailOutcome> outcomes;
  const auto collect = [&](size_t count) {
    return Eventually([&] {
      for (MailOutcome& o : mail.TakeOutcomes()) outcomes.push_back(std::move(o));
      return outcomes.size() >= count;
    });
  };
  ASSERT_TRUE(collect(3));
  // Only the first was tried; the others failed at once, for the same reason.
  EXPECT_EQ(server.connections.load(), 1);
  EXPECT_EQ(outcomes[0].reason, "SMTP server 127.0.0.1: 554 5.3.2 no service here");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].result, kMailConnectFailed) << i;
    EXPECT_EQ(outcomes[i].reason.rfind(outcomes[0].reason, 0), 0u) << outcomes[i].reason;
  }
  EXPECT_EQ(outcomes[1].subject, "two");
  EXPECT_EQ(outcomes[2].reason, outcomes[0].reason + "; not tried again within a minute of that failure");

  // A minute later the server is tried again.
  TickClock::RunFrom(GetTickCount() + 60001);
  ASSERT_EQ(push("four"), kPushQueued);
  ASSERT_TRUE(collect(4));
  TickClock::UseSystem();
  EXPECT_EQ(server.connections.load(), 2);
  EXPECT_EQ(outcomes[3].reason, outcomes[0].reason);
}

TEST(MailWorker, TheMailsNotSentAtTheEndAreHandedOverForTheLog) {
  CMailWorker mail;  // not started: nothing is sent
  const std::string to[] = {"ops@example.org"};
  test::RecordingTarget page;
  ASSERT_EQ(
      mail.PushMail({.server = "smtp.x", .senderAddress = "s@x", .recipients = to, .subject = "first", .body = "b"}),
      kPushQueued);
  ASSERT_EQ(mail.PushMail({.doneWindow = &page,
                           .server = "smtp.x",
                           .senderAddress = "s@x",
                           .recipients = to,
                           .subject = "test mail",
                           .body = "b"}),
            kPushQueued);
  ASSERT_EQ(
      mail.PushMail({.server = "smtp.y", .senderAddress = "s@x", .recipients = to, .subject = "second", .body = "b"}),
      kPushQueued);
  const std::vector<MailOutcome> unsent = mail.TakeUnsent();
  // The test mail's window is gone with the program; the two alert mails get their line.
  ASSERT_EQ(unsent.size(), 2u);
  EXPECT_EQ(unsent[0].server, "smtp.x");
  EXPECT_EQ(unsent[0].subject, "first");
  EXPECT_EQ(unsent[1].server, "smtp.y");
  EXPECT_EQ(unsent[1].subject, "second");
  EXPECT_EQ(unsent[1].reason, "not sent: the program ended before its turn");
  EXPECT_NE(unsent[1].result, kMailSent);
  // Once handed over, none of them is started any more.
  Running run(mail);
  mail.Resume();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(page.Count(), 0u);
  EXPECT_TRUE(mail.TakeOutcomes().empty());
}

}  // namespace
}  // namespace hw
