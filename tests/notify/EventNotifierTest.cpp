/*
 * Drives the event notifier with its real worker classes and checks what a host event leaves
 * behind: a row in the event list, lines in the log file, and requests waiting in the workers'
 * rings. Most tests leave the workers unstarted, so a queued request stays put and can be read
 * field by field, while thin subclasses note each push in one shared list. Three tests start a
 * real worker, against a refused port, a local mail server and a shell script. The settings, the
 * log and the host table are globals, so each fixture sets them up before a test and clears them
 * afterwards.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "NotifyFixture.h"
#include "core/HostGroup.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "notify/EventLog.h"
#include "notify/EventNotifier.h"
#include "notify/Macros.h"
#include "notify/MailWorker.h"
#include "notify/MessageBoxWorker.h"
#include "notify/ProgramWorker.h"
#include "notify/SoundWorker.h"
#include "tests/support/MailTestPeers.h"

namespace hw {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// The workers, not started, so every request stays in its ring for the test to read;
// each push is noted in one list to show the order of the actions.
class OrderedMail : public CMailWorker {
 public:
  explicit OrderedMail(Calls& c) : calls(c) {}
  int PushMail(const MailOrder& mail) override {
    // The base class does the real push, and its result becomes part of the noted text: "mail 0"
    // is a request the ring took, "mail -1" one it refused because it was full. The other three
    // subclasses work the same way.
    int rc = CMailWorker::PushMail(mail);
    calls.push_back("mail " + std::to_string(rc));
    return rc;
  }
  // A reference to the fixture's list, not a list of its own. All four workers append to the same
  // vector, and that is what makes the order between different workers visible.
  Calls& calls;
};
class OrderedProgram : public CProgramWorker {
 public:
  explicit OrderedProgram(Calls& c) : calls(c) {}
  int PushProgram(MessageTarget* w, const std::string& program, const std::string& parameters) override {
    int rc = CProgramWorker::PushProgram(w, program, parameters);
    calls.push_back("program " + std::to_string(rc));
    return rc;
  }
  Calls& calls;
};
class OrderedBoxes : public CMessageBoxWorker {
 public:
  explicit OrderedBoxes(Calls& c) : CMessageBoxWorker(nullptr), calls(c) {}
  int PushMessageBox(MessageTarget* w, const std::string& caption, const std::string& text) override {
    int rc = CMessageBoxWorker::PushMessageBox(w, caption, text);
    calls.push_back("box " + std::to_string(rc));
    return rc;
  }
  Calls& calls;
};
class OrderedSound : public CSoundWorker {
 public:
  OrderedSound(Calls& c, ToneOutput& tone) : CSoundWorker(tone), calls(c) {}
  int PushSound(MessageTarget* w, int32_t beepCount) override {
    int rc = CSoundWorker::PushSound(w, beepCount);
    calls.push_back("sound " + std::to_string(rc));
    return rc;
  }
  Calls& calls;
};

// The fixture's fixed clock as the long date text, with two spaces between date and time. It
// equals the UtcTime call in SetUp, so changing one means changing the other.
const std::string kWhen = "Thursday, December 17, 2026  10:40:10";
// The parameter text after its macros are filled in. SetUp sets no parameters, so the template is
// the default one in Settings. A NAME=value pair whose value holds spaces is quoted as a whole,
// name included; the address and the rate stand without quotes.
const std::string kDownParameters =
    "HOST=192.168.0.1 \"DATATIME=" + kWhen + "\" \"EVENT=point is down\" LOSTRATE=100.00%";

// One host, down with 100% loss, and settings with all four actions switched on. Tests switch off
// what they don't need, so a plain OnHostEvent here gives exactly four pushes.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts show the same 10:40:10 that is handed to UtcTime, so they hold only while
    // the process runs in UTC.
    test::PinUtc();
    currentSettings = std::make_unique<Settings>();
    Settings& s = *currentSettings;
    s.logFileName = logName;
    s.smtpServer = "smtp.example.org";
    s.smtpPort = 2525;
    s.senderAddress = "hw@example.org";
    s.useLogin = 1;
    s.userName = "user";
    s.password = "secret";
    s.smtpSecurity = kSmtpSecurityStartTls;
    s.smtpCaFile = "/etc/hostwarden/ca.pem";
    s.sendMail = s.runProgram = s.popupMessageBox = s.playSound = 1;
    s.programPath = "/usr/local/bin/on-event";
    const char* addresses[] = {"a@x", "b@x", "c@x", "d@x"};
    const int32_t groups[] = {1, 2, 1, 1};
    for (int i = 0; i < 4; ++i) {
      s.mailAddresses[i] = addresses[i];
      s.mailGroupIds[i] = groups[i];
    }
    // d@x has group 1 like the host, so a scan that ignored this count would produce a third
    // recipient and fail the recipient checks.
    s.mailAddressCount = 3;  // d@x is beyond the table
    // The name must already be in the settings, because OpenEventLog takes it from there and not
    // from an argument.
    ASSERT_EQ(OpenEventLog(&messages), kLogOk);
    notifier.SetClock([] { return test::UtcTime(2026, 12, 17, 10, 40, 10); });
    host.name = "Router 1";
    host.ipAddress = test::Address("192.168.0.1");
    host.mailGroupId = 1;
    host.highPriority = 0;
    host.eventState = kStateDown;
    test::SetLostRate(host, 100.0f);
  }
  void TearDown() override {
    // The log is a global that outlives the fixture. Closing it here releases the file before the
    // temporary folder is destroyed along with the members.
    eventLog.Close();
    currentSettings.reset();
  }
  // Reads the file afresh on each call and needs no flush first, since written lines reach the
  // file at once.
  std::string Log() { return test::ReadFile(logName); }

  // The order of these members matters, because C++ initialises them from top to bottom and
  // destroys them in reverse: logName is built from dir, the workers bind to calls, sound also to
  // tone, and the notifier takes the addresses of the workers and of events.
  test::TempDir dir;
  std::string logName = dir / "events.log";
  test::RecordingMessages messages;
  test::RecordingEvents events;
  test::RecordingTone tone;
  Calls calls;
  OrderedMail mail{calls};
  OrderedProgram program{calls};
  OrderedBoxes boxes{calls};
  OrderedSound sound{calls, tone};
  EventNotifier notifier{{&mail, &program, &boxes, &sound}, &events};
  HostRecord host;
};

TEST_F(NotifierTest, OneEventListsLogsAndQueuesItsActionsInOrder) {
  notifier.OnHostEvent(host);

  // One push per action, in the fixed order mail, program, box, sound, each accepted.
  EXPECT_EQ(calls, (Calls{"mail 0", "program 0", "box 0", "sound 0"}));
  ASSERT_EQ(events.rows.size(), 1u);
  EXPECT_EQ(events.rows[0].image, 1);
  EXPECT_EQ(events.rows[0].eventText, "point is down");
  EXPECT_EQ(events.rows[0].description, "Router 1");
  // The list column is padded to 15 characters, the length of the longest dotted IPv4 address: 11
  // characters here plus 4 spaces. The mail, program and box texts below use the address without
  // padding.
  EXPECT_EQ(events.rows[0].address, "192.168.0.1    ");
  EXPECT_EQ(events.rows[0].time, kWhen);

  const MailRequest& m = mail.queue.Slot(0);
  EXPECT_EQ(m.doneWindow, nullptr);
  EXPECT_EQ(m.server, "smtp.example.org");
  EXPECT_EQ(m.port, 2525);
  EXPECT_EQ(m.senderName, "Hostwarden Administrators");
  EXPECT_EQ(m.senderAddress, "hw@example.org");
  EXPECT_EQ(m.useLogin, 1);
  EXPECT_EQ(m.userName, "user");
  EXPECT_EQ(m.password, "secret");
  EXPECT_EQ(m.security.smtpSecurity, kSmtpSecurityStartTls);
  EXPECT_EQ(m.security.smtpCaFile, "/etc/hostwarden/ca.pem");
  ASSERT_EQ(m.recipientCount, 2u);  // group 1 within the table, in list order
  EXPECT_EQ(m.recipients[0], "a@x");
  EXPECT_EQ(m.recipients[1], "c@x");
  EXPECT_EQ(m.subject, "the host of 192.168.0.1 is down");
  EXPECT_EQ(m.body, "the name is Router 1\r\nthe IP address is 192.168.0.1\r\nthe datetime is " + kWhen +
                        "\r\nthe EVENT is point is down\r\nthe lost rate is 100.00%");
  EXPECT_EQ(m.highPriority, 0u);
  EXPECT_EQ(program.queue.Slot(0).program, "/usr/local/bin/on-event");
  EXPECT_EQ(program.queue.Slot(0).parameters, kDownParameters);
  EXPECT_EQ(boxes.queue.Slot(0).caption, "point is down");
  // The box text is split by a bare line feed, while the mail body above uses carriage return and
  // line feed.
  EXPECT_EQ(boxes.queue.Slot(0).text, "192.168.0.1\npoint is down\nRouter 1\n" + kWhen);
  EXPECT_EQ(sound.queue.Slot(0).beepCount, 0);  // "Until By Breaking"
  // The settings keep their macros.
  EXPECT_EQ(currentSettings->downMailSubject, "the host of <HOST> is down");

  EXPECT_EQ(Log(), "EVENT: " + kWhen + "   Router 1    192.168.0.1    point is down\r\n" +
                       "MAIL: OK smtp.example.org the host of 192.168.0.1 is down (queued)\r\n" +
                       "EXEC: OK /usr/local/bin/on-event " + kDownParameters + "\r\n");

  // The up event takes the up texts, a green row, and a counted alarm.
  currentSettings->soundUntilStopped = 0;
  // The duration counts only while soundUntilStopped is off: the first event gave a beepCount of 0
  // under the default, this one gives 7.
  currentSettings->soundDuration = 7;
  host.eventState = kStateUp;
  test::SetLostRate(host, 0.0f);
  // Group 2 has one address within the table, so the second mail must go to b@x alone, which shows
  // that the recipients are chosen anew for each event.
  host.mailGroupId = 2;
  notifier.OnHostEvent(host);
  EXPECT_EQ(events.rows.back().image, 0);
  EXPECT_EQ(events.rows.back().eventText, "point is up");
  EXPECT_EQ(mail.queue.Slot(1).subject, "the host of 192.168.0.1 is up");
  ASSERT_EQ(mail.queue.Slot(1).recipientCount, 1u);
  EXPECT_EQ(mail.queue.Slot(1).recipients[0], "b@x");
  EXPECT_EQ(sound.queue.Slot(1).beepCount, 7);
}

TEST_F(NotifierTest, FullQueuesAreLoggedAndTheLaterActionsStillRun) {
  // 255 requests fill each ring, so the event's own push is the 256th and is refused. The
  // qualified base calls bypass the noting overrides, so calls is still empty when the event
  // comes.
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(mail.CMailWorker::PushMail({.server = "s"}), 0);
    ASSERT_EQ(program.CProgramWorker::PushProgram(nullptr, "p", ""), 0);
  }
  notifier.OnHostEvent(host);
  EXPECT_EQ(calls, (Calls{"mail -1", "program -1", "box 0", "sound 0"}));
  // The two refusals are logged differently: the mail gets its ERROR line at once, while the
  // program gets none until the next minute tick reports a count.
  EXPECT_EQ(Log(), "EVENT: " + kWhen + "   Router 1    192.168.0.1    point is down\r\n" +
                       "MAIL: ERROR smtp.example.org the host of 192.168.0.1 is down\r\n");
  // A refused run is counted, and the count logged once a minute.
  currentSettings->logSummary = 0;
  notifier.MinuteTick();
  const std::string dropped =
      "EXEC: DROPPED /usr/local/bin/on-event (1 run: the queue of programs to start was full)\r\n";
  EXPECT_EQ(Log().substr(Log().size() - dropped.size()), dropped);
  notifier.MinuteTick();
  // Searching from the front and from the back gives the same position only when the text occurs
  // once, so the second tick added no further line.
  EXPECT_EQ(Log().find(dropped), Log().rfind(dropped));  // counted once
}

TEST_F(NotifierTest, NotifySwitchesAndSettingsDecideTheActions) {
  // Down and loss obey notifyDown, up obeys notifyUp. In five of the six cases the two switches
  // are set to opposite values, so reading the wrong one would turn the expected result around.
  struct {
    const char* label;
    int32_t state;
    uint8_t notifyDown, notifyUp;
    bool actions;
  } cases[] = {
      {"down, notifyDown off", kStateDown, 0, 1, false}, {"loss, notifyDown off", kStateLostRate, 0, 1, false},
      {"up, notifyDown off", kStateUp, 0, 1, true},      {"up, notifyUp off", kStateUp, 1, 0, false},
      {"down, notifyUp off", kStateDown, 1, 0, true},    {"loss, both on", kStateLostRate, 1, 1, true},
  };
  for (const auto& c : cases) {
    calls.clear();
    events.rows.clear();
    host.eventState = c.state;
    host.notifyDown = c.notifyDown;
    host.notifyUp = c.notifyUp;
    notifier.OnHostEvent(host);
    EXPECT_EQ(events.rows.size(), 1u) << c.label;  // always listed
    EXPECT_EQ(calls.size(), c.actions ? 4u : 0u) << c.label;
  }
  // Every event was logged, notified or not.
  const std::string log = Log();
  size_t lines = 0;
  // Stepping one past each match lets the search go on to the next. The six cases must leave six
  // lines, including the three that triggered no action.
  for (size_t at = 0; (at = log.find("EVENT: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 6u);

  // Each action follows its own switch.
  host.notifyDown = host.notifyUp = 1;
  host.eventState = kStateDown;
  Settings& s = *currentSettings;
  // The two halves complement each other: first only program and sound stay on, then only mail and
  // box. An action tied to a neighbour's switch would show up in one of the lists.
  s.sendMail = 0;
  s.popupMessageBox = 0;
  calls.clear();
  notifier.OnHostEvent(host);
  EXPECT_EQ(calls, (Calls{"program 0", "sound 0"}));
  s.sendMail = 1;
  s.runProgram = s.playSound = 0;
  s.popupMessageBox = 1;
  calls.clear();
  notifier.OnHostEvent(host);
  EXPECT_EQ(calls, (Calls{"mail 0", "box 0"}));
}

TEST_F(NotifierTest, EventLineLayouts) {
  Settings& s = *currentSettings;
  s.sendMail = s.runProgram = s.popupMessageBox = s.playSound = 0;
  // An empty name in the plain layout leaves its two gaps side by side: 3 spaces before the name
  // and 4 after it make the 7 in the second case. The CSV layout uses a numeric date and commas,
  // without the "EVENT: " prefix.
  struct {
    const char* label;
    uint8_t logStateChanged;
    uint16_t logOptions;
    const char* name;
    std::string line;
  } cases[] = {
      {"plain", 1, 0, "Router 1", "EVENT: " + kWhen + "   Router 1    192.168.0.1    point is down\r\n"},
      {"plain, empty name", 1, 0, "", "EVENT: " + kWhen + "       192.168.0.1    point is down\r\n"},
      {"csv", 1, kLogOptionCsv, "Router 1", "17/12/2026,10:40:10,Router 1,192.168.0.1,point is down\r\n"},
      {"csv, comma kept", 1, kLogOptionCsv | 2, "Core, rack 2",
       "17/12/2026,10:40:10,Core, rack 2,192.168.0.1,point is down\r\n"},
      {"not logged", 0, 0, "Router 1", ""},
  };
  for (const auto& c : cases) {
    // Removing the file is not enough, because the open log would go on writing to the removed
    // one. Reopening creates a new empty file under the name, so each case sees only its own line.
    std::filesystem::remove(logName);
    ASSERT_EQ(OpenEventLog(&messages), kLogOk);
    s.logStateChanged = c.logStateChanged;
    s.logOptions = c.logOptions;
    host.name = c.name;
    events.rows.clear();
    // AddEvent lists and logs without running the actions, and returns 0 even in the case where
    // logStateChanged is off and no line is written. The row is added either way.
    EXPECT_EQ(notifier.AddEvent(host), 0);
    EXPECT_EQ(Log(), c.line) << c.label;
    ASSERT_EQ(events.rows.size(), 1u);
    EXPECT_EQ(events.rows[0].description, c.name);
  }
}

TEST_F(NotifierTest, ActionLinesNeedLogNotifyAndAnOpenLog) {
  currentSettings->logNotify = 0;
  currentSettings->logStateChanged = 0;
  notifier.OnHostEvent(host);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(calls.size(), 4u);
  currentSettings->logNotify = 1;
  eventLog.Close();
  // Calls was not cleared, so this event brings the total from 4 to 8.
  notifier.OnHostEvent(host);  // no log: the lines are skipped, the actions are not
  EXPECT_EQ(calls.size(), 8u);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(messages.Errors().empty());
}

// Adds the global host table, which the minute functions walk by themselves, whereas OnHostEvent
// is handed its host. The fixture's own host is not in that table, so a minute tick does not see
// it.
class MinuteTest : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    ASSERT_EQ(CreateGroup(64), 0);
  }
  void TearDown() override {
    DestroyGroups();
    NotifierTest::TearDown();
  }
  // Returns a reference into the table, valid until DestroyGroups. A null address is stored as 0,
  // which stands for a name not resolved yet. Mail group 1 is preset, so a test changes it only
  // for group 2.
  HostRecord& Add(const char* name, const char* address, int32_t state) {
    HostRecord* h = AddHost(0);
    h->name = name;
    h->ipAddress = address ? test::Address(address) : 0;
    h->eventState = state;
    h->mailGroupId = 1;
    return *h;
  }
};

TEST_F(MinuteTest, SummaryBlock) {
  currentSettings->logSummary = 1;
  HostRecord& a = Add("Router 1", "192.168.0.1", kStateUp);
  a.rttMin = 1;
  a.rttMax = 12;
  a.rttAvg = 3;
  a.sentCount = 40;
  test::SetLostRate(a, 0.0f);
  Add("fresh", "192.168.0.2", kStateChanging);  // nothing sent yet, no reply
  Add("gone", "192.168.0.3", kStateUp).flags = kHostFlagDeleted;
  Add("unresolved", nullptr, kStateChanging);
  HostRecord& e = Add("", "192.168.0.5", kStateDown);
  e.sentCount = 8;
  test::SetLostRate(e, 87.5f);
  notifier.WriteSummary();
  // Five hosts give three lines: the deleted one and the one with address 0 are left out. State
  // plays no part, as the changing and the down host are both listed. A host that has sent nothing
  // reads 100.00% lost with times of 0ms, and an empty name leaves its place empty.
  EXPECT_EQ(Log(), "TIME: " + kWhen + "\r\n" +
                       "SUMMARY: Router 1;Delay: Min/Max/Aver: 1ms/12ms/3ms/; Lost rate: 0.00%\r\n"
                       "SUMMARY: fresh;Delay: Min/Max/Aver: 0ms/0ms/0ms/; Lost rate: 100.00%\r\n"
                       "SUMMARY: ;Delay: Min/Max/Aver: 0ms/0ms/0ms/; Lost rate: 87.50%\r\n");

  // Off, or without a log, nothing is written and nothing is said.
  std::filesystem::remove(logName);
  ASSERT_EQ(OpenEventLog(&messages), kLogOk);
  currentSettings->logSummary = 0;
  notifier.WriteSummary();
  EXPECT_EQ(Log(), "");
  currentSettings->logSummary = 1;
  // Clearing the name alone would leave the old file open. The OpenEventLog call that follows
  // closes it and returns kLogNoName.
  currentSettings->logFileName.clear();
  EXPECT_EQ(OpenEventLog(&messages), kLogNoName);
  notifier.WriteSummary();
  EXPECT_TRUE(messages.Errors().empty());
}

TEST_F(MinuteTest, DownMailsRepeatEveryIntervalUntilTheHostIsUp) {
  Settings& s = *currentSettings;
  s.logStateChanged = 0;
  s.repeatDownMail = 1;
  s.repeatMailInterval = 5;
  HostRecord& down = Add("Router 1", "192.168.0.1", kStateDown);
  down.reportedState = kStateDown;
  Add("ok", "192.168.0.2", kStateUp);
  Add("gone", "192.168.0.3", kStateDown).flags = kHostFlagDeleted;
  HostRecord& lossy = Add("lossy", "192.168.0.4", kStateLostRate);
  lossy.mailGroupId = 2;
  lossy.reportedState = kStateLostRate;
  Add("never probed", "192.168.0.5", kStateChanging);           // reported nothing: not down
  HostRecord& muted = Add("muted", "192.168.0.6", kStateDown);  // its down mails are off
  muted.reportedState = kStateDown;
  muted.notifyDown = 0;

  std::vector<int> mailsAtTick;
  for (int minute = 1; minute <= 15; ++minute) {
    // The host still counts as down while it is only changing, because its reportedState remains
    // down, so the tick at minute 10 mails it again. From minute 11 on its eventState is up and
    // the tick at 15 leaves it out.
    if (minute == 8) down.eventState = kStateChanging;  // answering again, not settled yet
    if (minute == 11) down.eventState = kStateUp;       // it came back
    size_t before = calls.size();
    notifier.MinuteTick();
    // Notes the minute once, however many mails the tick queued.
    if (calls.size() != before) mailsAtTick.push_back(minute);
  }
  EXPECT_EQ(mailsAtTick, (std::vector<int>{5, 10, 15}));
  // Ticks 5 and 10 mail both the down and the lossy host, tick 15 only the lossy one: 2 + 2 + 1 =
  // 5. The deleted, never probed and muted hosts add nothing at any tick.
  EXPECT_EQ(calls, (Calls{"mail 0", "mail 0", "mail 0", "mail 0", "mail 0"}));  // 2 + 2 + only lossy
  EXPECT_EQ(mail.queue.Slot(0).subject, "the host of 192.168.0.1 is down");
  EXPECT_EQ(mail.queue.Slot(0).recipientCount, 2u);
  // A host with losses gets the down subject too; there is no separate text for it.
  EXPECT_EQ(mail.queue.Slot(1).subject, "the host of 192.168.0.4 is down");
  EXPECT_EQ(mail.queue.Slot(1).recipients[0], "b@x");
  EXPECT_EQ(mail.queue.Slot(4).subject, "the host of 192.168.0.4 is down");
  EXPECT_EQ(Log(), std::string("MAIL: OK smtp.example.org the host of 192.168.0.1 is down (queued)\r\n"
                               "MAIL: OK smtp.example.org the host of 192.168.0.4 is down (queued)\r\n") +
                       "MAIL: OK smtp.example.org the host of 192.168.0.1 is down (queued)\r\n"
                       "MAIL: OK smtp.example.org the host of 192.168.0.4 is down (queued)\r\n"
                       "MAIL: OK smtp.example.org the host of 192.168.0.4 is down (queued)\r\n");

  // The counter runs with the repeats switched off; an interval of 0 or 1 is every minute.
  calls.clear();
  s.repeatDownMail = 0;
  for (int i = 0; i < 3; ++i) notifier.MinuteTick();
  EXPECT_TRUE(calls.empty());
  // The tick at minute 15 set the counter back to 0, and three ticks with the repeats off bring it
  // to 3. Switching them on therefore doesn't start a new full interval.
  EXPECT_EQ(notifier.mailRepeatTicks, 3u);
  s.repeatDownMail = 1;
  s.repeatMailInterval = 0;
  notifier.MinuteTick();  // a counter above the new interval fires at once
  s.repeatMailInterval = 1;
  notifier.MinuteTick();
  // Two ticks with one mail each: the host that came back at minute 11 is still up, so only the
  // lossy one is left to remind about.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MinuteTest, RepeatsThatDoNotFitAreLoggedAsErrors) {
  Settings& s = *currentSettings;
  s.repeatDownMail = 1;
  // 254 of the 255 places are taken, so exactly one reminder fits: host a gets the last place and
  // host b is refused.
  for (int i = 0; i < 254; ++i) ASSERT_EQ(mail.CMailWorker::PushMail({.server = "s"}), 0);
  Add("a", "10.0.0.1", kStateDown);
  Add("b", "10.0.0.2", kStateDown);
  // Called directly, so the minute counter and the interval play no part.
  notifier.RepeatDownMails();
  EXPECT_EQ(calls, (Calls{"mail 0", "mail -1"}));
  EXPECT_EQ(Log(),
            "MAIL: OK smtp.example.org the host of 10.0.0.1 is down (queued)\r\n"
            "MAIL: ERROR smtp.example.org the host of 10.0.0.2 is down\r\n");
}

TEST_F(NotifierTest, AFailedEventMailIsLoggedOnTheWindowThread) {
  // A loopback port nobody listens on refuses the connection.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed structure leaves the port at 0, so bind picks a free one and getsockname tells
  // which. Once the socket is closed, a connection to that port is refused at once instead of
  // running into a timeout.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  close(sock);

  Settings& s = *currentSettings;
  s.smtpServer = "127.0.0.1";
  s.smtpPort = ntohs(a.sin_port);
  s.useLogin = 0;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  test::RecordingTarget window;
  CMailWorker realMail;
  realMail.SetFailureWindow(&window);
  // The null pointers mean no program, box or sound worker and no event list. The matching
  // switches are off as well, so only the mail path runs.
  EventNotifier live({&realMail, nullptr, nullptr, nullptr}, nullptr);
  realMail.Resume();
  live.OnHostEvent(host);
  ASSERT_TRUE(test::Eventually([&] { return window.Count() == 1; }));
  EXPECT_EQ(window.Posted()[0].message, WM_MAIL_FAILED);
  // Nothing is written by the worker itself: the line comes with the window's call.
  EXPECT_EQ(Log(), "MAIL: OK 127.0.0.1 the host of 192.168.0.1 is down (queued)\r\n");
  // The worker only posts a message to the window. This call, which the window would make on
  // receiving it, is what writes the outcome line, so the log is touched only on the window's
  // thread.
  live.OnMailDone();
  realMail.Stop();
  realMail.Join();
  const std::string log = Log();
  const std::string failed = "MAIL: FAILED 127.0.0.1 the host of 192.168.0.1 is down (";
  ASSERT_NE(log.find(failed), std::string::npos) << log;
  const std::string reason = log.substr(log.find(failed) + failed.size());
  // The closing ")\r\n" is 3 characters long, so anything longer means that a reason stands
  // between the brackets. Its wording comes from the system or the mail code, so only its shape is
  // checked.
  EXPECT_GT(reason.size(), 3u);
  EXPECT_EQ(reason.substr(reason.size() - 3), ")\r\n");
  EXPECT_EQ(reason.find('\n'), reason.size() - 1);  // one line
}

TEST_F(NotifierTest, EachQueuedMailGetsALaterLineForItsOutcome) {
  test::SmtpServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start(false, &error)) << error;
  Settings& s = *currentSettings;
  s.smtpServer = "127.0.0.1";
  s.smtpPort = server.port();
  s.useLogin = 0;
  s.smtpSecurity = kSmtpSecurityNone;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  test::RecordingTarget window;
  CMailWorker realMail;
  realMail.SetFailureWindow(&window);
  EventNotifier live({&realMail, nullptr, nullptr, nullptr}, nullptr);
  realMail.Resume();
  live.OnHostEvent(host);
  ASSERT_TRUE(test::Eventually([&] { return window.Count() == 1; }));
  // Despite its name, this message is posted for a delivered mail as well. It only says that an
  // outcome is ready; OnMailDone finds out which one and writes SENT or FAILED.
  EXPECT_EQ(window.Posted()[0].message, WM_MAIL_FAILED);
  live.OnMailDone();
  realMail.Stop();
  realMail.Join();
  EXPECT_EQ(server.DeliveredCount(), 1);
  EXPECT_EQ(Log(),
            "MAIL: OK 127.0.0.1 the host of 192.168.0.1 is down (queued)\r\n"
            "MAIL: SENT 127.0.0.1 the host of 192.168.0.1 is down\r\n");
}

TEST_F(NotifierTest, MailsStillQueuedAtTheEndAreLoggedAsFailed) {
  Settings& s = *currentSettings;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  notifier.OnHostEvent(host);  // the workers are not started: the mail stays queued
  host.name = "Router 2";
  host.ipAddress = test::Address("192.168.0.2");
  notifier.OnHostEvent(host);
  // Goes through the mails still in the ring, oldest first, and gives each a FAILED line. Every
  // "(queued)" line thus gets its outcome even when the worker never ran.
  notifier.LogUnfinishedActions();
  EXPECT_EQ(Log(),
            "MAIL: OK smtp.example.org the host of 192.168.0.1 is down (queued)\r\n"
            "MAIL: OK smtp.example.org the host of 192.168.0.2 is down (queued)\r\n"
            "MAIL: FAILED smtp.example.org the host of 192.168.0.1 is down "
            "(not sent: the program ended before its turn)\r\n"
            "MAIL: FAILED smtp.example.org the host of 192.168.0.2 is down "
            "(not sent: the program ended before its turn)\r\n");
}

TEST_F(NotifierTest, AMailThatCannotLogOnForAnUnreadablePasswordFailsWithTheReason) {
  Settings& s = *currentSettings;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  s.password.clear();
  s.passwordUnreadable = "the key file /home/u/.local/share/hostwarden/secret.key cannot be opened: Permission denied";
  notifier.OnHostEvent(host);
  // The FAILED line is written by the notifier itself and nothing is pushed, so neither a
  // "(queued)" line nor a later outcome line appears for this mail.
  EXPECT_EQ(calls, Calls{});  // never tried with an empty password
  EXPECT_EQ(Log(),
            "MAIL: FAILED smtp.example.org the host of 192.168.0.1 is down (the SMTP password cannot be read: "
            "the key file /home/u/.local/share/hostwarden/secret.key cannot be opened: Permission denied)\r\n");
  // A mail that does not log on needs no password, and a password set since is used.
  for (const auto& [useLogin, password] : {std::pair<uint8_t, std::string>{0, ""}, {1, "set again"}}) {
    // passwordUnreadable keeps its text in both rounds. The mail is held back only when a logon is
    // wanted, the password is empty and such a reason is set; each round removes one of the first
    // two conditions.
    s.useLogin = useLogin;
    s.password = password;
    calls.clear();
    notifier.OnHostEvent(host);
    EXPECT_EQ(calls, Calls{"mail 0"}) << password;
  }
}

TEST_F(NotifierTest, AFailedMailIsToldToTheUserEvenWhenTheLogKeepsNoActionLines) {
  Settings& s = *currentSettings;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  s.logNotify = 0;  // the log keeps no action lines
  s.password.clear();
  s.passwordUnreadable = "the key file cannot be opened: Permission denied";
  std::vector<std::string> told;
  // The report is separate from the log and does not depend on logNotify. It receives the same
  // line the log would hold, but without the closing carriage return and line feed.
  notifier.SetMailFailureReport([&](const std::string& line) { told.push_back(line); });
  notifier.OnHostEvent(host);
  EXPECT_EQ(Log(), "");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "MAIL: FAILED smtp.example.org the host of 192.168.0.1 is down (the SMTP password cannot be read: the key "
            "file cannot be opened: Permission denied)");
}

TEST_F(NotifierTest, AStormRunsAtMostTwentyProgramsAndCountsTheRunsDropped) {
  Settings& s = *currentSettings;
  s.sendMail = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = s.logSummary = 0;
  const std::string started = dir / "started";
  const std::string gate = dir / "gate";
  std::filesystem::create_directory(started);
  s.programPath = dir / "wait.sh";
  // The folder is the script's only argument, its $1. Each run creates a file there named after
  // its process id, so the number of entries tells how many runs have started.
  s.programParameters = started;
  // Each run notes itself, then waits until the test opens the gate (or its folder is gone).
  std::ofstream(s.programPath) << "#!/bin/sh\n: > \"$1/$$\"\nwhile [ ! -e '" << gate
                               << "' ] && [ -d \"$1\" ]; do sleep 0.05; done\n";

  chmod(s.programPath.c_str(), 0755);
  const auto runs = [&] {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(started), {}));
  };
  CProgramWorker programs;
  EventNotifier live({nullptr, &programs, nullptr, nullptr}, nullptr);
  // Whatever fails, the programs end and the worker is joined.
  struct AtTheEnd {
    // Declared after the worker and the notifier, so it is destroyed before them, also when an
    // ASSERT leaves the test early. The gate file comes first: the running scripts wait for it,
    // and a worker still watching them could otherwise be held up in Join.
    ~AtTheEnd() {
      std::ofstream(gate).close();
      worker.Stop();
      worker.Join();
    }
    std::string gate;
    CProgramWorker& worker;
  } end{gate, programs};
  programs.Resume();
  for (int i = 0; i < 5000; ++i) live.OnHostEvent(host);
  ASSERT_TRUE(test::Eventually([&] { return runs() == 20; })) << runs();
  // Gives a 21st run time to appear; without the pause the check below could pass before the
  // worker had gone too far.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs(), 20u);  // the rest wait for a run to end
  live.MinuteTick();

  const std::string log = Log();
  const std::string okLine = "EXEC: OK " + s.programPath + " " + started + "\r\n";
  size_t accepted = 0;
  for (size_t at = log.find(okLine); at != std::string::npos; at = log.find(okLine, at + 1)) ++accepted;
  // The ring holds 255, and the worker may take up to 20 requests out while the burst is still
  // coming in. With 275 accepted, for example, the dropped line must count 5000 - 275 = 4725 runs.
  EXPECT_LE(accepted, 255u + 20u);
  EXPECT_GE(accepted, 255u);
  // The runs refused have one line, with their count, at the end of the minute.
  const std::string dropped = "EXEC: DROPPED " + s.programPath + " (" + std::to_string(5000 - accepted) +
                              " runs: the queue of programs to start was full)\r\n";
  // Comparing the whole length proves that the log holds nothing but the accepted lines and the
  // one dropped line; a line for each refusal would make it far longer.
  EXPECT_EQ(log.size(), accepted * okLine.size() + dropped.size()) << log.substr(log.size() - 400);
  EXPECT_EQ(log.substr(log.size() - dropped.size()), dropped);

  std::ofstream(gate).close();
  // Once the gate is open, the runs end and free their places, so the queued ones follow until
  // each accepted request has started and ended.
  EXPECT_TRUE(test::Eventually([&] { return runs() == accepted && programs.Running() == 0; })) << runs();
}

// With the digest on, a storm's events in one mail group become one mail, sent by the
// digest tick once the wait is over; the repeated down mails join the next digest.
TEST_F(MinuteTest, WithTheDigestOnAStormIsOneMailToItsGroup) {
  Settings& s = *currentSettings;
  s.runProgram = s.popupMessageBox = s.playSound = 0;
  s.logStateChanged = 0;
  s.mailDigest = 1;
  s.digestWaitSeconds = 10;
  s.digestIntervalSeconds = 60;
  s.repeatDownMail = 1;
  s.repeatMailInterval = 1;
  std::time_t now = test::UtcTime(2026, 12, 17, 10, 40, 10);
  // The clock reads now through a reference, so adding to the variable moves the notifier's time
  // without waiting. The variable is local, so the notifier must not ask for the time once the
  // test body has ended.
  notifier.SetClock([&now] { return now; });
  DestroyGroups();  // a table for more hosts than the mail queue holds
  ASSERT_EQ(CreateGroup(512), 0);
  std::vector<HostRecord*> storm;
  for (int i = 1; i <= 300; ++i) {
    // The last number wraps at 256, so r257 has the same address as r1. Within a mail group the
    // addresses still differ, since group 1 holds r1 to r200 and group 2 the rest.
    HostRecord& h = Add(("r" + std::to_string(i)).c_str(), ("10.1.1." + std::to_string(i % 256)).c_str(), kStateDown);
    h.reportedState = kStateDown;
    h.mailGroupId = i <= 200 ? 1 : 2;
    storm.push_back(&h);
  }
  for (HostRecord* h : storm) notifier.OnHostEvent(*h);
  EXPECT_TRUE(calls.empty());  // nothing queued yet
  // The wait is 10 seconds from the first event: at 9 the tick does nothing, at 10 it sends. The
  // 300 events become two mails, one for each group, where single mails would have overrun a ring
  // of 255.
  now += 9;
  notifier.DigestTick();
  EXPECT_TRUE(calls.empty());
  now += 1;
  notifier.DigestTick();
  ASSERT_EQ(calls, (Calls{"mail 0", "mail 0"}));
  const MailRequest& first = mail.queue.Slot(0);
  EXPECT_EQ(first.subject, "Hostwarden: 200 hosts down, 0 up");
  ASSERT_EQ(first.recipientCount, 2u);
  EXPECT_EQ(first.recipients[1], "c@x");
  EXPECT_EQ(
      first.body.rfind("200 events, oldest first:\r\n\r\n" + kWhen + "    point is down    r1    10.1.1.1\r\n", 0), 0u);
  EXPECT_EQ(mail.queue.Slot(1).subject, "Hostwarden: 100 hosts down, 0 up");
  EXPECT_EQ(mail.queue.Slot(1).recipients[0], "b@x");
  EXPECT_EQ(Log(),
            "MAIL: OK smtp.example.org Hostwarden: 200 hosts down, 0 up (queued)\r\n"
            "MAIL: OK smtp.example.org Hostwarden: 100 hosts down, 0 up (queued)\r\n");

  // The minute's reminders of the hosts still down gather into the next digest, which
  // waits for the interval.
  now += 5;
  // Counted from the storm, the first digests went out at second 10, so with an interval of 60 the
  // next are due at 70. These reminders gather at second 15 and have waited their 10 seconds by
  // 25, yet are held until 15 + 55 = 70.
  notifier.MinuteTick();
  notifier.DigestTick();
  EXPECT_EQ(calls.size(), 2u);
  now += 55;
  notifier.DigestTick();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(mail.queue.Slot(2).subject, "Hostwarden: 200 hosts down, 0 up");

  // A digest still gathering when the program closes is queued at once; one that comes
  // after the workers were stopped is logged as not sent.
  storm[0]->eventState = kStateUp;
  notifier.OnHostEvent(*storm[0]);
  notifier.DigestTick();
  EXPECT_EQ(calls.size(), 4u);
  notifier.FlushDigests();
  ASSERT_EQ(calls.size(), 5u);
  // A digest holding a single event is sent as an ordinary event mail, with the up or down subject
  // in place of the count of hosts.
  EXPECT_EQ(mail.queue.Slot(4).subject, "the host of 10.1.1.1 is up");
  storm[1]->eventState = kStateUp;
  notifier.OnHostEvent(*storm[1]);
  const std::string before = Log();
  notifier.LogUnfinishedActions();
  // The search starts where the log ended before the call, so only new lines count. The whole text
  // is not compared, because the mails still in the unstarted worker's ring are logged here too.
  EXPECT_NE(Log().find("MAIL: FAILED smtp.example.org the host of 10.1.1.2 is up "
                       "(the program ended before the digest was sent)\r\n",
                       before.size()),
            std::string::npos);
}

TEST_F(NotifierTest, AlertEventsListTheirTextAndFollowTheirSwitches) {
  Settings& s = *currentSettings;
  s.logNotify = 1;
  s.logStateChanged = 1;
  // Both subjects are the same, so whichever one an event picks, the log shows its event text and
  // the median.
  s.downMailSubject = "<EVENT> at <RTT>";
  s.upMailSubject = "<EVENT> at <RTT>";
  host.alerting.rttWatched = 1;
  // In microseconds: 152340 appears in the subject as 152.340 ms, with three decimals.
  host.alerting.medianMicros = 152340;
  // An event kind other than kAlertNone replaces the text that the state would give. Going over
  // the limit obeys notifyDown and coming back obeys notifyUp, although the host is up in both.
  // When flapping stops, the state decides the image and the text in brackets. A quiet event is
  // listed and logged but runs no action, even with both switches on.
  struct {
    const char* label;
    int32_t kind;
    int32_t state;
    bool quiet;
    uint8_t notifyDown, notifyUp;
    const char* text;
    int image;
    bool actions;
  } cases[] = {
      {"over the limit", kAlertRttOver, kStateUp, false, 1, 0, "round trip is over the limit", 1, true},
      {"over the limit, notifyDown off", kAlertRttOver, kStateUp, false, 0, 1, "round trip is over the limit", 1,
       false},
      {"back within", kAlertRttBack, kStateUp, false, 0, 1, "round trip is back within the limit", 0, true},
      {"back within, notifyUp off", kAlertRttBack, kStateUp, false, 1, 0, "round trip is back within the limit", 0,
       false},
      {"flapping", kAlertFlapping, kStateUp, false, 1, 1, "point is flapping", 1, true},
      {"stopped, up", kAlertFlapStopped, kStateUp, false, 1, 1, "point stopped flapping (point is up)", 0, true},
      {"stopped, down", kAlertFlapStopped, kStateDown, false, 1, 1, "point stopped flapping (point is down)", 1, true},
      {"a change while flapping", kAlertNone, kStateDown, true, 1, 1, "point is down", 1, false},
      {"unreachable", kAlertNone, kStateUnreachable, true, 1, 1, "point is unreachable", 1, false},
  };
  for (const auto& c : cases) {
    calls.clear();
    events.rows.clear();
    host.alerting.eventKind = c.kind;
    host.alerting.quiet = c.quiet ? 1 : 0;
    host.eventState = c.state;
    host.notifyDown = c.notifyDown;
    host.notifyUp = c.notifyUp;
    notifier.OnHostEvent(host);
    ASSERT_EQ(events.rows.size(), 1u) << c.label;  // always listed
    EXPECT_EQ(events.rows[0].eventText, c.text) << c.label;
    EXPECT_EQ(events.rows[0].image, c.image) << c.label;
    EXPECT_EQ(calls.size(), c.actions ? 4u : 0u) << c.label;
  }
  const std::string log = Log();
  // Every one logged; the mail subject carries the event and the median.
  EXPECT_NE(log.find("    point is unreachable\r\n"), std::string::npos);
  EXPECT_NE(log.find("MAIL: OK smtp.example.org round trip is over the limit at 152.340 ms (queued)"),
            std::string::npos);
  EXPECT_NE(log.find("MAIL: OK smtp.example.org point stopped flapping (point is up) at 152.340 ms"),
            std::string::npos);
  // Without a limit in force the text keeps "<RTT>".
  host.alerting.rttWatched = 0;
  std::string text = "<RTT>";
  ApplyMacros(host, text, 0);
  EXPECT_EQ(text, "<RTT>");
}

TEST_F(NotifierTest, UnreachableAndFlappingHostsGetNoRepeatedDownMails) {
  // This test uses the plain fixture, which has no host table, so it creates one and has to
  // destroy it itself before the next test.
  ASSERT_EQ(CreateGroup(kHostCapacity), 0);
  currentSettings->repeatDownMail = 1;
  currentSettings->repeatMailInterval = 1;
  HostRecord* down = AddHost(0);
  HostRecord* unreachable = AddHost(0);
  HostRecord* flapping = AddHost(0);
  down->eventState = down->reportedState = kStateDown;
  unreachable->eventState = unreachable->reportedState = kStateUnreachable;
  flapping->eventState = flapping->reportedState = kStateDown;
  // The state alone would earn this host a reminder, since it is the same as the first host's. The
  // flag is what holds it back, and the unreachable host is left out by its state, so three hosts
  // give one mail.
  flapping->alerting.flapping = 1;
  notifier.RepeatDownMails();
  DestroyGroups();
  EXPECT_EQ(calls, (Calls{"mail 0"}));
}

}  // namespace
}  // namespace hw
