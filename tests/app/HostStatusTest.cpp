// What a person at a terminal learns of the watched hosts: the first settled state of
// each host, the count of the states, the table of `hostwarden --status`, and the
// asking of the running instance over its local socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CommandLine.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "engine/HostStatus.h"
#include "engine/InstanceSocket.h"
#include "tests/support/TempDir.h"

namespace hw {
namespace {

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
         (static_cast<uint32_t>(d) << 24);
}

class HostStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The group is a global that outlives a test, so only the first test to run creates it and the
    // later ones just empty it.
    if (hostGroups[0] == nullptr) {
      ASSERT_EQ(CreateGroup(kHostCapacity), 0);
    }
    ClearHosts(0);
  }
  void TearDown() override { ClearHosts(0); }

  // Tests keep the returned reference while they append more hosts, so records must not move when
  // the list grows. Rows follow the order of the calls, the first host being row 0.
  static HostRecord& Host(const std::string& name, uint32_t address, int32_t state) {
    HostRecord* h = AppendHost();
    h->name = name;
    h->ipAddress = address;
    h->eventState = state;
    return *h;
  }
  // The words of a text line, without the blanks that line the columns up.
  static std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // A name of two words gives two entries and an empty name none, so the index of the state
    // differs by row: 3 for "this machine", 2 for "resting", 1 for a host without a name.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
};

TEST_F(HostStatusTest, ASettledStateIsToldWithTheFiguresItIsJudgedBy) {
  HostRecord& up = Host("Loopback", Address(127, 0, 0, 1), kStateUp);
  up.rttLast = 3;
  HostRecord& down = Host("", Address(10, 0, 0, 1), kStateDown);
  // A down host's line leaves the round trip out altogether instead of printing 0 ms.
  down.rttLast = 0;
  HostRecord& lossy = Host("Router 1", Address(10, 0, 0, 2), kStateLostRate);
  lossy.rttLast = 12;
  lossy.lostRate = 12.5f;
  HostRecord& named = Host("", Address(10, 0, 0, 3), kStateChanging);
  // With no name of its own the host is shown by its host name, and a slash then sets off the
  // address.
  named.SetHostName("printer.example");
  named.byHostName = 1;
  EXPECT_EQ(SettleLine(up), "Loopback 127.0.0.1 up, 3 ms");
  EXPECT_EQ(SettleLine(down), "10.0.0.1 down");
  EXPECT_EQ(SettleLine(lossy), "Router 1 10.0.0.2 over the loss threshold, 12.50% lost, 12 ms");
  EXPECT_EQ(SettleLine(named), "printer.example / 10.0.0.3 changing");
}

TEST_F(HostStatusTest, UnreachableHostsAreCountedAsSuchNotAsChanging) {
  Host("router", Address(10, 0, 0, 1), kStateDown);
  Host("behind", Address(10, 0, 1, 1), kStateUnreachable);
  Host("", Address(10, 0, 1, 2), kStateUnreachable);
  // The first four counts are printed even at zero, while the suspended and unreachable parts
  // appear only when there is such a host.
  EXPECT_EQ(CountLine(CountHostStates()), "0 up, 0 changing, 1 down, 0 over the loss threshold, 2 unreachable");
  EXPECT_NE(StatusText(true).find("behind  10.0.1.1"), std::string::npos) << StatusText(true);
  EXPECT_NE(StatusText(true).find("unreachable"), std::string::npos);
}

TEST_F(HostStatusTest, NamesThatCouldForgeLinesAreShownEscaped) {
  Host("evil\r\nHostwarden V3.03: probing 0 hosts", Address(10, 0, 0, 9), kStateUp);
  std::string line = SettleLine(*HostAtRow(0));
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  std::string status = StatusText(true);
  // The heading, the column titles and one row: the name forges no line of its own.
  EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 3) << status;
  // The leading line break is what makes this a search for a forged line: the escaped name still
  // holds the words, but in the middle of its row.
  EXPECT_EQ(status.find("\nHostwarden V3.03: probing 0"), std::string::npos) << status;
}

TEST_F(HostStatusTest, TheCountAndTheTableShowEveryListedHost) {
  // The instance that answers refuses --add while it runs: the advice says so.
  EXPECT_EQ(StatusText(true),
            "Hostwarden V3.03: no hosts are configured; add one with Add IP in the window, or stop Hostwarden and "
            "run: hostwarden --add ADDRESS\n");
  HostRecord& up = Host("this machine", Address(127, 0, 0, 1), kStateUp);
  up.sentCount = 12;
  up.recvCount = 12;
  up.rttMin = 0;
  up.rttMax = 3;
  up.rttAvg = 1;
  up.rttLast = 2;
  // The µs column comes from this field and not from rttLast, so 2417 stands beside a last round
  // trip of 2 ms.
  up.lastRttMicros = 2417;
  HostRecord& down = Host("gateway", Address(10, 0, 0, 1), kStateDown);
  down.sentCount = 4;
  down.lostRate = 100;
  Host("", Address(10, 0, 0, 2), kStateLostRate);
  Host("", Address(10, 0, 0, 3), kStateChanging);  // no reply yet: min shows 0
  // Suspension wins over the stored state: this host is counted as suspended and not as a second
  // one up.
  Host("resting", Address(10, 0, 0, 4), kStateUp).options = kHostOptionSuspended;
  Host("gone", Address(10, 0, 0, 5), kStateDown);
  // Rows count from 0 and both ends belong to the range, so this deletes the sixth host alone, and
  // the count below shows one host down, not two.
  RowRange last{5, 5};
  ASSERT_EQ(DeleteRows({&last, 1}), 1u);

  HostStateCounts counts = CountHostStates();
  EXPECT_EQ(CountLine(counts), "1 up, 1 changing, 1 down, 1 over the loss threshold, 1 suspended");
  EXPECT_EQ(CountLine(HostStateCounts{2, 0, 0, 0, 0}), "2 up, 0 changing, 0 down, 0 over the loss threshold");

  std::istringstream text(StatusText(true));
  std::vector<std::string> lines;
  // getline drops the line breaks and yields nothing after the last one, so the heading, the
  // titles and five hosts make seven lines.
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u) << text.str();
  EXPECT_EQ(lines[0],
            "Hostwarden V3.03: probing 5 hosts: 1 up, 1 changing, 1 down, 1 over the loss threshold, "
            "1 suspended");
  EXPECT_EQ(Words(lines[1]), (std::vector<std::string>{"NAME", "ADDRESS", "/", "HOST", "NAME", "STATE", "SENT",
                                                       "RECEIVED", "LOSS", "LAST", "µs", "MIN/MAX/AVG/LAST"}));
  EXPECT_EQ(Words(lines[2]), (std::vector<std::string>{"this", "machine", "127.0.0.1", "up", "12", "12", "0.00%",
                                                       "2417", "0ms", "/3ms", "/1ms", "/2ms"}));
  // A host that never answered has no round trips to show.
  EXPECT_EQ(Words(lines[3]),
            (std::vector<std::string>{"gateway", "10.0.0.1", "down", "4", "0", "100.00%", "-", "no", "reply", "yet"}));
  EXPECT_EQ(Words(lines[4])[1], "over");
  EXPECT_EQ(Words(lines[6])[2], "suspended");
  // The columns line up: every row's state starts where the heading's does.
  size_t state = lines[1].find("STATE");
  // Byte offsets can be compared because STATE and LOSS stand left of the µ, which takes two bytes
  // in UTF-8 and would shift whatever follows it.
  EXPECT_EQ(lines[2].find("up"), state);
  EXPECT_EQ(lines[3].find("down"), state);
  EXPECT_EQ(lines[1].find("LOSS") + 4, lines[2].find("0.00%") + 5);  // numbers stand right

  // 44 is the length of the expected text up to the blank before the counts; change both together.
  EXPECT_EQ(StatusText(false).substr(0, 44), "Hostwarden V3.03: probing stopped, 5 hosts: ");

  // A note (probing falls behind) is a line of its own after the heading.
  const std::string note = "probing falls behind: hosts are probed every 310 ms on average, 100 ms asked";
  std::istringstream noted(StatusText(true, note));
  std::vector<std::string> withNote;
  for (std::string l; std::getline(noted, l);) withNote.push_back(l);
  ASSERT_EQ(withNote.size(), 8u) << noted.str();
  EXPECT_EQ(withNote[0], lines[0]);
  EXPECT_EQ(withNote[1], note);
  EXPECT_EQ(std::vector<std::string>(withNote.begin() + 2, withNote.end()),
            std::vector<std::string>(lines.begin() + 1, lines.end()));
}

// Stands at the end of the chain and adds all three kinds of call into one number, so it shows
// that calls arrive but not which.
class RecordingRows : public HostRows {
 public:
  void RefreshRow(int) override { ++calls; }
  void RefreshAddressColumn(int) override { ++calls; }
  void SetRowImage(int, int) override { ++calls; }
  int calls = 0;
};

TEST_F(HostStatusTest, EachHostsFirstSettledStateIsToldOnce) {
  std::vector<std::string> told;
  RecordingRows next;
  // Holds the address of next and a callback that writes to told, so both are declared first and
  // outlive it.
  FirstSettleLines rows([&](const std::string& line) { told.push_back(line); }, &next);
  HostRecord& a = Host("a", Address(127, 0, 0, 1), kStateChanging);
  HostRecord& b = Host("b", Address(127, 0, 0, 2), kStateChanging);
  // The record is changed before the call, so the state in the list and the one passed along agree
  // when the line is made.
  auto settle = [&](HostRecord& h, int32_t state) {
    h.eventState = state;
    rows.SetRowImage(h.row, state);  // as the state decision does
  };
  settle(a, kStateChanging);  // not settled yet
  EXPECT_TRUE(told.empty());
  settle(a, kStateUp);
  settle(b, kStateDown);
  // Falling back to changing does not make the host new again, so the change to down that follows
  // adds no line.
  settle(a, kStateChanging);
  settle(a, kStateDown);  // a later change is an event's business
  settle(b, kStateUp);
  rows.RefreshRow(a.row);
  rows.RefreshAddressColumn(b.row);
  EXPECT_EQ(told, (std::vector<std::string>{"a 127.0.0.1 up, 0 ms", "b 127.0.0.2 down"}));
  // Six settle calls and two refreshes make 8, including those that told nothing.
  EXPECT_EQ(next.calls, 8);  // everything passed on
}

// A listener of the test's own in place of the running instance.
class Listener {
 public:
  // Binding and listening happen here and not in the thread, so a client can connect as soon as
  // the constructor returns and waits in the queue until Serve accepts it.
  explicit Listener(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
  }
  // The thread uses fd_ and request, so it is joined before anything is closed or destroyed. After
  // Serve a client has to connect, or accept and with it this join would not return.
  ~Listener() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // Closing does not remove the socket file, which is what a dead instance leaves. The -1 keeps
  // the destructor from closing the number a second time.
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  // Takes one connection, reads the request line and answers (or, with answer null,
  // keeps the connection open without a word until `silentMs` passed).
  void Serve(const char* answer, int silentMs = 0) {
    // Only the pointer to the answer is copied, so the text must live until the thread ends; the
    // tests pass literals.
    thread_ = std::thread([this, answer, silentMs] {
      int peer = accept(fd_, nullptr, nullptr);
      // Reading byte by byte stops right at the line break, which is not stored: "status" and a
      // line break arrive, and request holds "status".
      char c;
      while (read(peer, &c, 1) == 1 && c != '\n') request += c;
      if (answer != nullptr) {
        (void)!write(peer, answer, std::strlen(answer));
      } else {
        usleep(static_cast<useconds_t>(silentMs) * 1000);
      }
      close(peer);
    });
  }
  std::string request;

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::thread thread_;
};

TEST(AskRunningInstance, TellsAnAnswerFromNoInstanceAndFromSilence) {
  test::TempDir temp;
  std::string path = temp / "hostwarden.socket", answer, why;
  EXPECT_EQ(InstanceSocketPath(temp.path), path);
  EXPECT_EQ(AskRunningInstance(path, kStatusRequest, &answer, &why), kNoInstance);
  EXPECT_NE(why.find(path), std::string::npos) << why;

  {
    Listener answering(path);
    ASSERT_TRUE(answering.bound());
    answering.Serve("the host table\n");
    EXPECT_EQ(AskRunningInstance(path, kStatusRequest, &answer, &why), kAnswered) << why;
    EXPECT_EQ(answer, "the host table\n");
    EXPECT_EQ(answering.request, "status");
  }
  {
    // An instance that died left its socket file behind.
    Listener dead(path);
    dead.Close();
    EXPECT_EQ(AskRunningInstance(path, kStatusRequest, &answer, &why), kNoInstance) << why;
    // bind fails on a path that exists, so the file must go before the next listener can take the
    // same name.
    unlink(path.c_str());
  }
  {
    Listener silent(path);
    // The silence of 400 ms outlasts the 200 ms the client is given, so the client gives up while
    // the connection is still open.
    silent.Serve(nullptr, 400);
    EXPECT_EQ(AskRunningInstance(path, kStatusRequest, &answer, &why, 200), kAskFailed);
    EXPECT_NE(why.find("did not answer within 200 ms"), std::string::npos) << why;
    EXPECT_EQ(answer, "");
  }
  // 200 characters do not fit in sun_path, 108 bytes on Linux. This counts as a failed ask, since
  // it says nothing about whether an instance runs.
  EXPECT_EQ(AskRunningInstance(std::string(200, 'x'), kStatusRequest, &answer, &why), kAskFailed);
  EXPECT_NE(why.find("too long"), std::string::npos) << why;
}

TEST(StatusCommand, SaysPlainlyThatNoInstanceRuns) {
  test::TempDir temp;
  std::istringstream in;
  std::ostringstream out, err;
  CommandLineContext ctx{in, out, err, temp / "registry.db", temp.path};
  EXPECT_TRUE(IsConfigCommand({"--status"}));
  EXPECT_EQ(RunConfigCommand({"--status"}, ctx), kExitNoInstance);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "No Hostwarden instance is running (nothing answers at " + temp / "hostwarden.socket" + ")\n");
  EXPECT_FALSE(std::filesystem::exists(temp / "registry.db"));  // the store is not touched

  Listener instance(temp / "hostwarden.socket");
  ASSERT_TRUE(instance.bound());
  instance.Serve("the host table\n");
  std::ostringstream answered;
  CommandLineContext asked{in, answered, err, temp / "registry.db", temp.path};
  EXPECT_EQ(RunConfigCommand({"--status"}, asked), kExitOk);
  EXPECT_EQ(answered.str(), "the host table\n");
  // The listener took its single connection for the command before, so this result cannot come
  // from an answer; the extra word alone is refused.
  EXPECT_EQ(RunConfigCommand({"--status", "now"}, asked), kExitBadInput);
}

}  // namespace
}  // namespace hw
