// The reverse resolvers and their alternating offer, the name resolver and the server
// lookup, with lookups of the test's own so no query leaves the machine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Resolver.h"
#include "platform/StdMessageLoop.h"
#include "probe/HostText.h"
#include "probe/NameResolver.h"
#include "probe/ReverseResolver.h"
#include "probe/ServerLookup.h"
#include "tests/probe/MonitorFixture.h"

namespace hw::test {
namespace {

// The first octet goes in the lowest byte, so Addr(10, 0, 0, 1) is 0x0100000A. The casts come
// before the shifts because an octet of 128 or more shifted by 24 would not fit a signed int.
uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
         (static_cast<uint32_t>(d) << 24);
}

// A lookup that waits until the test opens it, and records who asked for what.
class Gate {
 public:
  // The gate never closes again: once open_ is set, later calls of Pass count themselves and
  // return without waiting.
  void Open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Blocks the caller until Open; tells the test it got there.
  void Pass() {
    std::unique_lock lock(m_);
    ++arrived_;
    // The one condition variable serves both the test in WaitArrived and the lookups held in Pass.
    // notify_all is needed because waking a single waiter might pick another held lookup instead
    // of the test.
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // arrived_ is never lowered, so n counts all arrivals since the gate was made, not the lookups
  // waiting now. The result is false if fewer have come after 10 s.
  bool WaitArrived(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

// Two reverse resolvers run on their own threads with scripted lookups, while the test thread
// plays the window thread by pumping loop. A test can hold lookups at the gate, change or remove
// hosts meanwhile, and then open it to see what becomes of the answers.
class ResolverTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    group->window = &loop;
  }
  void TearDown() override {
    // This has to come before the joins: a resolver held in Pass could not end, and Join would
    // wait for it.
    gate.Open();  // a failed test may have left a lookup waiting
    loop.MarkClosing();
    for (CReverseResolver* r : {&r0, &r1}) {
      // Both resolvers are stopped and joined even in tests that never resumed them, and before
      // the base fixture takes down the hosts they work on.
      r->Stop();
      r->Join();
    }
    MonitorTest::TearDown();
  }

  // Runs the window thread's messages until cond holds; false after 10 s.
  bool PumpUntil(const std::function<bool()>& cond) {
    // The deadline uses the steady clock because tests freeze TickClock, on which it might never
    // pass. A condition that already holds returns true without pumping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.Pump(20);
    }
    return true;
  }

  // Runs one walk of the name resolver on its own thread while the test thread plays
  // the window thread.
  void RunWalk(CNameResolver& resolver, const std::function<void()>& whileRunning = {}) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      resolver.Work();
      done = true;
    });
    // This runs on the test thread before any pumping, so whatever the walk posts in the meantime
    // is handled only after whileRunning has returned.
    if (whileRunning) whileRunning();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) loop.Pump(10);
    t.join();
    // The walk may post its last messages just before done is set, after the loop above last
    // pumped. This final pump handles them before the caller checks results.
    loop.Pump();
  }

  // The index is captured so that calls shows which resolver asked. The gate is passed before
  // callsLock is taken; a held lookup would otherwise keep the lock and block Calls() and the
  // other resolver.
  ReverseLookup Lookup(int index) {
    return [this, index](uint32_t address, std::string& name) {
      gate.Pass();
      std::lock_guard lock(callsLock);
      calls.emplace_back(index, address);
      auto it = names.find(address);
      if (it == names.end()) return static_cast<int>(kResolveNotFound);
      name = it->second;
      return static_cast<int>(kResolveOk);
    };
  }

  // Unlike the IPv4 lookup, this one does not wait at the gate and does not record which resolver
  // asked.
  ReverseLookup6 Lookup6() {
    return [this](const Ip6Address& address, std::string& name) {
      std::lock_guard lock(callsLock);
      calls6.push_back(address);
      auto it = std::find_if(names6.begin(), names6.end(), [&](const auto& n) { return n.first == address; });
      if (it == names6.end()) return static_cast<int>(kResolveNotFound);
      name = it->second;
      return static_cast<int>(kResolveOk);
    };
  }

  HostRecord& ResolvingHost(uint32_t address) {
    HostRecord& h = NewHost(address);
    h.resolveToName = 1;
    return h;
  }

  // Returns a copy made under the lock, since a resolver thread may append to calls at any time.
  std::vector<std::pair<int, uint32_t>> Calls() {
    std::lock_guard lock(callsLock);
    return calls;
  }

  Gate gate;
  std::map<uint32_t, std::string> names;
  std::mutex callsLock;
  std::vector<std::pair<int, uint32_t>> calls;
  std::vector<std::pair<Ip6Address, std::string>> names6;
  std::vector<Ip6Address> calls6;
  StdMessageLoop loop{&monitor};
  // The resolvers are declared after the gate, the name tables and the loop, so they are destroyed
  // first; their lookups capture this and use those members.
  CReverseResolver r0{0, Lookup(0), Lookup6()};
  CReverseResolver r1{1, Lookup(1), Lookup6()};
};

TEST_F(ResolverTest, OffersAlternateBusyOnesRefuseAndEachHostIsLookedUpOnce) {
  const uint32_t a = Addr(10, 0, 0, 1), b = Addr(10, 0, 0, 2), c = Addr(10, 0, 0, 3);
  names = {{a, "a.test"}, {b, "b.test"}, {c, "c.test"}};
  HostRecord& ha = ResolvingHost(a);
  HostRecord& hb = ResolvingHost(b);
  HostRecord& hc = ResolvingHost(c);
  monitor.SetReverseResolvers(&r0, &r1);
  r0.Resume();
  r1.Resume();

  EXPECT_EQ(Reply(ha), kReplyOk);  // first offer: resolver 1
  EXPECT_EQ(r1.address(), a);
  EXPECT_EQ(Reply(hb), kReplyOk);  // then resolver 0
  EXPECT_EQ(r0.address(), b);
  // A refused offer still moves the turn on. The offers go a to 1, b to 0, c to 1 (refused), c to
  // 0 (refused), so the next offer of c falls to resolver 1 again, as the list of calls at the end
  // confirms.
  EXPECT_EQ(Reply(hc), kReplyResolverBusy);  // resolver 1 busy: dropped, 0 not tried
  EXPECT_EQ(Reply(hc), kReplyResolverBusy);  // resolver 0 busy
  EXPECT_EQ(r1.address(), a);

  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return ha.reverseDone && hb.reverseDone; }));
  EXPECT_EQ(ha.HostName(), "a.test");
  EXPECT_EQ(hb.HostName(), "b.test");
  EXPECT_EQ(hc.reverseDone, 0u);
  // A host being marked done does not by itself show that its resolver is free again. Without this
  // wait the next offer could still be refused as busy.
  EXPECT_TRUE(PumpUntil([&] { return r0.address() == 0 && r1.address() == 0; }));

  // The dropped host is offered again with its next reply.
  EXPECT_EQ(Reply(hc), kReplyOk);
  ASSERT_TRUE(PumpUntil([&] { return hc.reverseDone != 0; }));
  EXPECT_EQ(hc.HostName(), "c.test");
  // Hosts already looked up reply again, and the pump gives a wrongly repeated lookup time to show
  // up in calls.
  Reply(ha);
  Reply(hb);
  loop.Pump(50);
  // The two resolvers run side by side: which one asked first is open, who asked what is not.
  auto asked = Calls();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::pair<int, uint32_t>>{{0, b}, {1, a}, {1, c}}));
  // The row shows the name from the next update on.
  Reply(ha);
  EXPECT_EQ(AddressText(ha), "10.0.0.1 / a.test");
}

TEST_F(ResolverTest, AnswersForAChangedHostOnlyMarkItAndFailuresAreNotRetried) {
  const uint32_t a = Addr(10, 0, 0, 1), unknown = Addr(10, 0, 0, 66);
  names = {{a, "a.test"}};
  HostRecord& moved = ResolvingHost(a);
  // A name set beforehand shows that the late answer "a.test" does not overwrite it.
  moved.SetHostName("kept.name");
  HostRecord& nameless = ResolvingHost(unknown);
  HostRecord& byName = NewHost(a);
  byName.byHostName = 1;
  byName.resolveToName = 1;
  HostRecord& notAsked = NewHost(a);
  monitor.SetReverseResolvers(&r0, &r1);
  r0.Resume();
  r1.Resume();

  Reply(moved);                         // resolver 1
  // The gate is still closed, so the address is certain to change before the answer for the old
  // one exists.
  moved.ipAddress = Addr(10, 0, 0, 9);  // the user changed the address meanwhile
  Reply(nameless);                      // resolver 0
  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return moved.reverseDone && nameless.reverseDone; }));
  EXPECT_EQ(moved.HostName(), "kept.name");
  EXPECT_EQ(nameless.HostName(), "");
  ASSERT_TRUE(PumpUntil([&] { return r0.address() == 0 && r1.address() == 0; }));

  // Four rounds over four hosts give 16 replies, yet the calls stay at the first two. moved and
  // nameless are already marked done, byName is given by name, and notAsked lacks resolveToName.
  for (int i = 0; i < 4; ++i) {
    for (HostRecord* h : {&moved, &nameless, &byName, &notAsked}) EXPECT_EQ(Reply(*h), kReplyOk);
  }
  loop.Pump(50);
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(byName.reverseDone + notAsked.reverseDone, 0u);
  EXPECT_EQ(AddressText(nameless), "10.0.0.66");
}

// A host given by IPv6 address is looked up by its IPv6 address; an answer for an
// address the user has changed meanwhile only marks the host.
TEST_F(ResolverTest, Ipv6HostsAreLookedUpByTheirIpv6Address) {
  const Ip6Address six = Ip6Address::FromHalves(0x20010db800000000ULL, 5);
  const Ip6Address other = Ip6Address::FromHalves(0x20010db800000000ULL, 6);
  names6 = {{six, "six.test"}};
  auto ipv6Host = [&](const Ip6Address& address) -> HostRecord& {
    HostRecord& h = ResolvingHost(0);
    h.SetIpv6Address(address);
    h.family.store(kFamilyIpv6);
    return h;
  };
  HostRecord& named = ipv6Host(six);
  HostRecord& moved = ipv6Host(six);
  // An echo reply from the host's IPv6 address, through the real match.
  CPingSender both(probeSocket, 0, &probeSocket);
  // Sends a real echo request and turns its bytes into the reply by changing the type alone, so
  // the identifier, sequence and payload are those the match expects.
  auto reply6 = [&](HostRecord& h) {
    now += 1000;
    TickClock::Freeze(now);
    both.SendEcho(h, 0, SlotOf(h), now);
    std::vector<uint8_t> echo = probeSocket.sent.back().bytes;
    echo[0] = kIcmp6EchoReply;
    IcmpReceiveInfo info;
    info.withIpHeader = false;
    info.ipv6 = true;
    info.source6 = h.Ipv6Address();
    // The match posts to the group's window, so probeWindow stands in for the loop just long
    // enough to catch that message for HandlePosted. The loop is put back before HandlePosted
    // runs, so that the resolver's answer goes there.
    MessageTarget* view = group->window.exchange(&probeWindow);
    TickClock::Freeze(now + 10);
    EXPECT_EQ(MatchDatagram(ParseReceived(echo.data(), echo.size(), info), group, now + 10), kMatchReply);
    group->window.store(view);
    return HandlePosted();
  };
  monitor.SetReverseResolvers(&r0, &r1);
  gate.Open();
  r0.Resume();
  r1.Resume();
  EXPECT_EQ(reply6(named), kReplyOk);
  // The IPv6 lookup may already have returned, but its answer waits in the loop, which has not
  // been pumped yet. Busy has to be asked because address() is 0 for an IPv6 host even during a
  // lookup.
  EXPECT_TRUE(r1.Busy());
  EXPECT_EQ(r1.address(), 0u);  // no IPv4 address to look up
  EXPECT_EQ(reply6(moved), kReplyOk);
  moved.SetIpv6Address(other);  // the user changed the address meanwhile
  ASSERT_TRUE(PumpUntil([&] { return named.reverseDone && moved.reverseDone; }));
  EXPECT_EQ(named.HostName(), "six.test");
  EXPECT_EQ(moved.HostName(), "");
  ASSERT_TRUE(PumpUntil([&] { return !r0.Busy() && !r1.Busy(); }));
  reply6(named);
  EXPECT_EQ(AddressText(named), "2001:db8::5 / six.test");
  EXPECT_TRUE(Calls().empty());  // the IPv4 lookup was never asked
  // Taken only now because Calls() above locks the same mutex, which is not recursive.
  std::lock_guard lock(callsLock);
  // The second entry is moved's: the lookup used the address held when the host was offered, not
  // the one set afterwards.
  EXPECT_EQ(calls6, (std::vector<Ip6Address>{six, six}));
}

TEST_F(ResolverTest, AnAnswerForAnEmptiedTableIsNotGivenToTheNewHostInTheSlot) {
  const uint32_t a = Addr(10, 0, 0, 1);
  names = {{a, "a.test"}};
  HostRecord& old = ResolvingHost(a);
  monitor.SetReverseResolvers(&r0, &r1);
  r0.Resume();
  r1.Resume();
  Reply(old);
  // Makes sure the lookup is under way before the table is emptied; otherwise the test could pass
  // without an answer ever being outstanding.
  ASSERT_TRUE(gate.WaitArrived(1));
  ClearHosts(0);  // Import while the lookup runs
  // The new host has the same slot and the same address as the old one, so comparing addresses
  // alone could not tell that the answer is stale. old must not be used from here on.
  HostRecord& fresh = ResolvingHost(a);
  gate.Open();
  // With no host to be marked done, the resolver becoming free is the sign that the answer has
  // been dealt with.
  ASSERT_TRUE(PumpUntil([&] { return r1.address() == 0; }));
  EXPECT_EQ(fresh.reverseDone, 0u);
  EXPECT_EQ(fresh.HostName(), "");
}

TEST_F(ResolverTest, NameResolverFollowsNamesOnlyOfHostsGivenByName) {
  std::mutex m;
  std::vector<std::string> asked;
  HostRecord* editedHost = nullptr;
  CNameResolver resolver(0, [&](const std::string& name, uint32_t& address) {
    std::lock_guard lock(m);
    asked.push_back(name);
    if (name == "edited") editedHost->SetHostName("renamed");  // the user edits it meanwhile
    if (name == "missing" || name == "renamed") return static_cast<int>(kResolveNotFound);
    // "bcast" is a lookup that succeeds with an unusable address, and "same" returns the address
    // its host already has; neither may cause a row update.
    address = name == "bcast" ? kInetNone : name == "same" ? Addr(10, 1, 0, 5) : Addr(10, 1, 0, 1);
    return static_cast<int>(kResolveOk);
  });
  auto byName = [&](const char* name, uint32_t address = 0) -> HostRecord& {
    HostRecord& h = NewHost(address);
    h.byHostName = 1;
    h.SetHostName(name);
    return h;
  };
  HostRecord& alpha = byName("alpha");
  HostRecord& dotted = byName("10.9.9.9", Addr(10, 9, 9, 9));
  HostRecord& byAddress = NewHost(Addr(10, 2, 0, 1));
  byAddress.SetHostName("byaddress");
  HostRecord& gone = byName("gone");
  gone.flags = kHostFlagDeleted;
  gone.row = -1;
  HostRecord& missing = byName("missing");
  HostRecord& same = byName("same", Addr(10, 1, 0, 5));
  HostRecord& edited = byName("edited");
  editedHost = &edited;
  HostRecord& bcast = byName("bcast");

  RunWalk(resolver);
  EXPECT_EQ(asked, (std::vector<std::string>{"alpha", "missing", "same", "edited", "bcast"}));
  EXPECT_EQ(alpha.ipAddress.load(), Addr(10, 1, 0, 1));
  EXPECT_EQ(rows.calls, (std::vector<RowCall>{{'A', alpha.row, -1}}));
  EXPECT_EQ(AddressText(alpha), "alpha / 10.1.0.1");
  for (HostRecord* h : {&missing, &edited, &bcast, &gone}) EXPECT_EQ(h->ipAddress.load(), 0u);
  EXPECT_EQ(dotted.ipAddress.load(), Addr(10, 9, 9, 9));
  EXPECT_EQ(same.ipAddress.load(), Addr(10, 1, 0, 5));

  // A changed answer is followed on the next walk; an unchanged one sends nothing.
  rows.calls.clear();
  RunWalk(resolver);
  EXPECT_TRUE(rows.calls.empty());
  resolver.Exit();
}

TEST_F(ResolverTest, NameResolverTakesTheFamilyTheHostsPreferenceAsks) {
  // "dual" has both addresses, "v4" and "v6" one each.
  const Ip6Address six = Ip6Address::FromHalves(0x20010db800000000ull, 6);
  auto v4 = [&](const std::string& name, uint32_t& address) {
    if (name == "v6") return static_cast<int>(kResolveNotFound);
    address = Addr(10, 1, 0, 4);
    return static_cast<int>(kResolveOk);
  };
  auto v6 = [&](const std::string& name, Ip6Address& address) {
    if (name == "v4") return static_cast<int>(kResolveNotFound);
    address = six;
    return static_cast<int>(kResolveOk);
  };
  CNameResolver resolver(0, v4, v6);
  // A preference falls back to the other family when its own has no answer, while the "only"
  // settings leave the address at 0.0.0.0. A name that is itself an IPv6 address is taken as
  // written even under kIpv4Only: the scripted lookup would have given 2001:db8::6, not
  // 2001:db8::9.
  struct Case {
    const char* name;
    uint8_t preference;
    const char* shown;  // the address column afterwards
  } cases[] = {
      {"dual", kPreferIpv4, "dual / 10.1.0.4"},    {"v6", kPreferIpv4, "v6 / 2001:db8::6"},
      {"dual", kPreferIpv6, "dual / 2001:db8::6"}, {"v4", kPreferIpv6, "v4 / 10.1.0.4"},
      {"v6", kIpv4Only, "v6 / 0.0.0.0"},           {"v4", kIpv6Only, "v4 / 0.0.0.0"},
      {"dual", kIpv6Only, "dual / 2001:db8::6"},   {"2001:db8::9", kIpv4Only, "2001:db8::9 / 2001:db8::9"},
  };
  std::vector<HostRecord*> hosts;
  for (const Case& c : cases) {
    HostRecord& h = NewHost(0);
    h.byHostName = 1;
    h.SetHostName(c.name);
    h.addressPreference = c.preference;
    hosts.push_back(&h);
  }
  RunWalk(resolver);
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(AddressText(*hosts[i]), cases[i].shown) << cases[i].name << " " << int(cases[i].preference);
  }
  // A host that now resolves to the other family follows it.
  hosts[0]->addressPreference = kIpv6Only;
  RunWalk(resolver);
  EXPECT_TRUE(hosts[0]->IsIpv6());
  EXPECT_EQ(hosts[0]->ipAddress.load(), 0u);
  EXPECT_EQ(AddressText(*hosts[0]), "dual / 2001:db8::6");
  resolver.Exit();
}

TEST_F(ResolverTest, NameResolverDropsAnswersForAnEmptiedTable) {
  CNameResolver resolver(0, [&](const std::string&, uint32_t& address) {
    gate.Pass();
    address = Addr(10, 1, 0, 1);
    return static_cast<int>(kResolveOk);
  });
  HostRecord& old = NewHost(0);
  old.byHostName = 1;
  old.SetHostName("alpha");
  HostRecord* fresh = nullptr;
  RunWalk(resolver, [&] {
    // EXPECT is used rather than ASSERT because an ASSERT would leave the lambda early and skip
    // gate.Open(), and RunWalk would then wait in join for a walk that cannot end.
    bool arrived = gate.WaitArrived(1);
    EXPECT_TRUE(arrived);
    if (arrived) {
      ClearHosts(0);  // frees the old record: the resolver must not touch it again
      fresh = &NewHost(0);
      fresh->byHostName = 1;
      fresh->SetHostName("alpha");
    }
    gate.Open();
  });
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->ipAddress.load(), 0u);
  EXPECT_TRUE(rows.calls.empty());
  // The gate is still open, so this walk's lookup goes straight through.
  RunWalk(resolver);  // the next walk fills it in
  EXPECT_EQ(fresh->ipAddress.load(), Addr(10, 1, 0, 1));
  EXPECT_EQ(rows.calls, (std::vector<RowCall>{{'A', 0, -1}}));
  resolver.Exit();
}

TEST_F(ResolverTest, NameResolverRunsAtOnceAsAWorker) {
  std::atomic<int> lookups{0};
  CNameResolver resolver(0, [&](const std::string&, uint32_t& address) {
    ++lookups;
    address = Addr(10, 1, 0, 1);
    return static_cast<int>(kResolveOk);
  });
  EXPECT_EQ(resolver.Period(), kNameResolverPeriodMs);
  HostRecord& h = NewHost(0);
  h.byHostName = 1;
  h.SetHostName("alpha");
  resolver.Resume();
  // The first walk has to come directly after Resume; the single lookup counted at the end shows
  // that no second walk was needed.
  EXPECT_TRUE(PumpUntil([&] { return !rows.calls.empty(); }));
  EXPECT_EQ(h.ipAddress.load(), Addr(10, 1, 0, 1));
  resolver.Stop();
  EXPECT_EQ(resolver.Join(), kJoinEnded);
  // Read after Join, when the worker can no longer add to the count.
  EXPECT_EQ(lookups.load(), 1);
}

TEST(ServerLookup, LooksUpTheConfiguredNamesInOrderAndNothingWhenEmpty) {
  std::vector<std::string> asked;
  // Every name is reported as not found, so the test also shows that a failed first lookup does
  // not keep the second name from being asked.
  auto record = [&](const std::string& name, uint32_t&) {
    asked.push_back(name);
    return static_cast<int>(kResolveNotFound);
  };
  CServerLookup none({"", ""}, record);
  none.Work();
  EXPECT_TRUE(asked.empty());
  CServerLookup both({"www.example", "download.example"}, record);
  EXPECT_EQ(both.Period(), kServerLookupPeriodMs);
  both.Work();
  EXPECT_EQ(asked, (std::vector<std::string>{"www.example", "download.example"}));
}

TEST(Resolver, InetAddrParsing) {
  struct Case {
    const char* text;
    uint32_t address;
  };
  const Case cases[] = {
      {"10.1.2.3", Addr(10, 1, 2, 3)},    {"127.1", Addr(127, 0, 0, 1)},
      {"0x7f.0.0.1", Addr(127, 0, 0, 1)}, {"0.0.0.0", 0},
      {"host.example", kInetNone},        {"", kInetNone},
      {"1.2.3.4.5", kInetNone},           {"256.1.1.1", kInetNone},
      {"255.255.255.255", kInetNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInetAddr(c.text), c.address) << c.text;
  // The explicit length of 10 keeps the null character and the x after it in the string. A parser
  // that stopped at the null would wrongly accept this as 10.0.0.1.
  EXPECT_EQ(ParseInetAddr(std::string("10.0.0.1\0x", 10)), kInetNone);
}

TEST(Resolver, NumericAndEmptyNamesNeedNoQuery) {
  uint32_t address = 0;
  EXPECT_EQ(ResolveName("10.20.30.40", address), kResolveOk);
  EXPECT_EQ(address, Addr(10, 20, 30, 40));
  std::string error;
  // An empty name fails with an error text for the caller to show, rather than resolving to some
  // default address.
  EXPECT_EQ(ResolveName("", address, &error), kResolveNotFound);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace hw::test
