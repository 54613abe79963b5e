// The host dialog, the range dialog and the address field, driven as a user would:
// texts typed, arrows and buttons pressed, refusal boxes answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/HostEntry.h"
#include "core/HostGroup.h"
#include "core/HostList.h"
#include "core/Settings.h"
#include "engine/Version.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/dialogs/HostDialog.h"
#include "ui/dialogs/RangeDialog.h"
#include "ui/widgets/Ipv4Edit.h"

namespace hw {
namespace {

using test::HostTableScope;
using test::SaveShot;
using test::WaitUntil;

// The result is in network byte order, the form in which the tests compare ipAddress. Code that
// counts addresses upwards has to pass it through ntohl first.
uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

// What a refusal box showed; the box is answered with OK.
struct Refusal {
  // Stays empty until a box has been answered. Tests therefore wait for a non-empty text, or
  // compare it directly and fail if no box came.
  QString text;
  QString caption;
  int buttons = 0;
};

// Answers the next message box with OK once it shows (from the event loop, so that a
// box opened by exec() is caught) and tells what it said. Other modal windows, such
// as the dialog itself, are passed over.
std::shared_ptr<Refusal> AnswerNextBox(int timeoutMs = 5000) {
  // Call this before the click that opens the box: exec() does not return to the caller until the
  // box is answered, so nothing armed afterwards could answer it. The record is shared with the
  // timer's lambda, which fills it after this function has returned.
  auto seen = std::make_shared<Refusal>();
  // The timer has no parent and outlives this function. It ends itself with deleteLater() once a
  // box was found or the time is up.
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, seen, timeoutMs] {
    // The cast gives null while the active modal window is the dialog under test or there is none,
    // and the timer then simply tries again 10 ms later.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && box->isVisible()) {
      // The texts are copied before the click, because OK ends exec() and the box may be destroyed
      // right after it.
      seen->text = box->text();
      seen->caption = box->windowTitle();
      seen->buttons = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::Ok)->click();
    }
    if (box != nullptr || clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return seen;
}

// Every text the dialog shows in labels, buttons and group titles.
QSet<QString> Texts(QWidget* w) {
  // findChildren() descends through nested widgets and also returns hidden ones, so a text found
  // here exists in the dialog but need not be visible. Equal texts, such as the units beside
  // several fields, collapse into one.
  QSet<QString> texts;
  for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
  for (auto* b : w->findChildren<QAbstractButton*>()) texts << b->text();
  for (auto* g : w->findChildren<QGroupBox*>()) texts << g->title();
  return texts;
}

// A name lookup that answers only when the test lets it, on whatever thread runs it.
struct FakeResolver {
  // Must stay declared above released, whose initialiser takes the future from it; members are
  // initialised in the order of declaration. set_value() may be called once per resolver, as a
  // second call throws.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the lookup thread counts it up while the test polls it. The thread id beside it
  // is guarded by lock instead.
  std::atomic<int> calls{0};
  std::mutex lock;
  std::thread::id thread;
  // In network byte order, with 0 for a name that was not found. It is set before the lookup
  // starts and not changed afterwards, so it needs no lock.
  uint32_t answer = 0;

  // The returned function holds its own reference to the resolver, so the promise and the lock
  // stay alive for a lookup thread that is still waiting after the dialog has been destroyed.
  NameLookup Lookup(const std::shared_ptr<FakeResolver>& self) {
    return [self](const std::string&) {
      {
        std::lock_guard<std::mutex> hold(self->lock);
        // Recorded before calls goes up, so a test that has seen calls reach 1 finds the id
        // already set.
        self->thread = std::this_thread::get_id();
      }
      ++self->calls;
      // Holds the lookup thread here until the test calls release.set_value(). That keeps the
      // dialog in its busy state for as long as the test wants to look at it.
      self->released.wait();
      return self->answer;
    };
  }
};

class HostDialogTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this scope spans exactly one test. The tests
  // count on it when they expect RowCount to start from 0.
  HostTableScope table_;
};

TEST_F(HostDialogTest, AddShowsTheFieldsWithTheirTextsAndDefaults) {
  for (uint16_t highPriorityMail : {0, 1}) {
    // Written before the dialog is built, since the high priority box is expected to show the
    // setting straight after construction. Both values are tried, so a box with a fixed state
    // would fail one of the passes.
    currentSettings->highPriorityMail = highPriorityMail;
    HostDialog d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Add IP");
    const QSet<QString> texts = Texts(&d);
    // The texts are compared whole, so the double spaces in "Mail  Setup" and the blank before the
    // colon in "Interval :" count.
    for (const char* t : {"Descript  Setup",
                          "Name:",
                          "Description:",
                          "Mail  Setup",
                          "Mail Group ID:",
                          "Send Mail with High Priority",
                          "Ping  Setup",
                          "Timer",
                          "Interval :",
                          "MS",
                          "Timeout:",
                          "Notify",
                          "Notify when is Down",
                          "Notify when is Up",
                          "Destination",
                          "Hostname:",
                          "IP Address:",
                          "Resolve the IP to hostname",
                          "Extend Setup",
                          "Packet Size :",
                          "Bytes",
                          "Cancel",
                          "Add"})
      EXPECT_TRUE(texts.contains(t)) << t;
    HostFields& f = d.fields();
    EXPECT_EQ(f.interval->text(), "1000");
    EXPECT_EQ(f.timeout->text(), "2000");
    EXPECT_EQ(f.packetSize->text(), "12");
    EXPECT_EQ(f.mailGroupId->text(), "0");
    EXPECT_TRUE(f.notifyDown->isChecked());
    EXPECT_TRUE(f.notifyUp->isChecked());
    EXPECT_EQ(f.highPriority->isChecked(), highPriorityMail != 0);
    EXPECT_TRUE(d.addressButton()->isChecked());
    // As the default button, Add is what Enter presses in a QDialog unless the focused widget uses
    // the key itself. The description field does so, as the next test shows.
    EXPECT_TRUE(d.addButton()->isDefault());
  }
}

TEST_F(HostDialogTest, RadiosEnableTheirOwnFields) {
  HostDialog d(nullptr);
  d.show();
  // In the order host name field, address field, resolve box. The last two go together: resolving
  // an address to a name has no use for a host already given by name.
  auto enabled = [&d] {
    return std::array<bool, 3>{d.hostNameEdit()->isEnabled(), d.addressEdit()->isEnabled(),
                               d.resolveBox()->isEnabled()};
  };
  EXPECT_EQ(enabled(), (std::array<bool, 3>{false, true, true}));
  QTest::mouseClick(d.hostNameButton(), Qt::LeftButton);
  EXPECT_EQ(enabled(), (std::array<bool, 3>{true, false, false}));
  QTest::mouseClick(d.addressButton(), Qt::LeftButton);
  EXPECT_EQ(enabled(), (std::array<bool, 3>{false, true, true}));
  // Enter in the description starts a new line and does not press Add.
  d.fields().description->setFocus();
  // The keys go to the description widget itself. If it let Return through, the key would reach
  // the dialog and press its default button.
  QTest::keyClicks(d.fields().description, "one");
  QTest::keyClick(d.fields().description, Qt::Key_Return);
  QTest::keyClicks(d.fields().description, "two");
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.fields().description->toPlainText(), "one\ntwo");
  EXPECT_EQ(RowCount, 0u);
}

TEST_F(HostDialogTest, AddStoresTheFieldsThroughTheHostRules) {
  // Leading digits count and the rest is dropped, so "1500ms" gives 1500. "abc" gives 0, which an
  // interval raises to 50 but a timeout keeps. Packet sizes below 12, negative ones included,
  // become 12.
  struct Case {
    const char* interval;
    uint32_t storedInterval;
    const char* timeout;
    uint32_t storedTimeout;
    const char* packet;
    uint32_t storedPacket;
  } cases[] = {
      {"10", 50, "2000", 2000, "12", 12},    // raised to the shortest interval
      {"0", 50, "0", 0, "64", 64},           // a timeout of 0 is kept
      {"49", 50, "abc", 0, "65500", 65500},  // not a number counts as 0
      {"50", 50, "1", 1, "12345", 12345},    // as typed
      {"1500ms", 1500, "7", 7, "5", 12},     // smaller than the reply signature
      {"abc", 50, "300", 300, "-20", 12},    // negative is too small, not huge
  };
  for (const Case& c : cases) {
    HostDialog d(nullptr);
    HostFields& f = d.fields();
    f.name->setText(QString::fromUtf8("Router Süd"));
    f.description->setPlainText("first\nsecond");
    f.mailGroupId->setText("65535");  // the largest a 16-bit field holds
    // setText() is not filtered by a line edit's validator, so texts like "1500ms" or "-20" get
    // through to the conversion that Add makes. Typed keys are filtered, which the tests of the
    // number fields further down cover.
    f.interval->setText(c.interval);
    f.timeout->setText(c.timeout);
    f.packetSize->setText(c.packet);
    // Up is switched off while Down keeps its default of on, so storing the two flags the wrong
    // way round would show in the checks below.
    f.notifyUp->setChecked(false);
    d.resolveBox()->setChecked(true);
    ASSERT_TRUE(d.addressEdit()->setText("192.0.2.10"));
    // A host given by address needs no lookup, so the click runs the whole entry and the result is
    // final when it returns. The dialog need not be shown for that.
    d.addButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted) << c.interval;
    HostRecord* h = d.host();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, HostAtRow(RowCount - 1));  // the new last row
    EXPECT_EQ(h->interval.load(), c.storedInterval) << c.interval;
    EXPECT_EQ(h->timeout.load(), c.storedTimeout) << c.timeout;
    EXPECT_EQ(h->packetSize.load(), c.storedPacket) << c.packet;
    // The literal is split before the d because d is a hex digit: written in one piece, the escape
    // would run on as \xBCd. C3 BC is the UTF-8 form of ü.
    EXPECT_EQ(h->name,
              "Router S\xC3\xBC"
              "d");
    // The editor separates lines with a single \n; the record holds \r\n.
    EXPECT_EQ(h->description, "first\r\nsecond");
    EXPECT_EQ(h->mailGroupId, 65535);
    EXPECT_EQ(h->ipAddress.load(), Ip("192.0.2.10"));
    EXPECT_EQ(h->byHostName.load(), 0);
    EXPECT_EQ(h->resolveToName, 1);
    EXPECT_EQ(h->notifyDown, 1);
    EXPECT_EQ(h->notifyUp, 0);
  }
  // The table is not emptied between the cases, so each accepted dialog must have added exactly
  // one row.
  EXPECT_EQ(RowCount, std::size(cases));
}

TEST_F(HostDialogTest, ArrowsStepWithinTheirRanges) {
  HostDialog d(nullptr);
  HostFields& f = d.fields();
  // packetArrows[2] steps by 100, from 100 to 200. A step that leaves 12 to 65500 stops at the
  // bound: 65000 goes up to 65500 and 500 goes down to 12. "abc" counts as 0, so one step up still
  // lies below 12 and gives 12. The interval arrows stop at 1, not at 50, because the shortest
  // interval is enforced when the host is stored and not while it is edited.
  struct Case {
    QLineEdit* edit;
    ArrowButtons* arrows;
    const char* before;
    bool up;
    const char* after;
  } cases[] = {
      {f.packetSize, f.packetArrows[3], "65000", true, "65500"},
      {f.packetSize, f.packetArrows[3], "500", false, "12"},
      {f.packetSize, f.packetArrows[2], "100", true, "200"},
      {f.packetSize, f.packetArrows[1], "15", false, "12"},
      {f.packetSize, f.packetArrows[0], "abc", true, "12"},
      {f.packetSize, f.packetArrows[0], "65500", true, "65500"},
      {f.interval->lineEdit(), f.interval->arrows(), "1", false, "1"},
      {f.interval->lineEdit(), f.interval->arrows(), "10", true, "11"},
      {f.timeout->lineEdit(), f.timeout->arrows(), "0", true, "1"},
      {f.timeout->lineEdit(), f.timeout->arrows(), "2000", false, "1999"},
  };
  for (const Case& c : cases) {
    c.edit->setText(c.before);
    QTest::mouseClick(c.up ? c.arrows->upButton() : c.arrows->downButton(), Qt::LeftButton);
    EXPECT_EQ(c.edit->text(), QString(c.after)) << c.before << (c.up ? " up" : " down");
  }
}

TEST_F(HostDialogTest, RefusalsKeepTheDialogOpenWithTheInput) {
  struct Case {
    const char* address;  // nullptr: the field left empty
    int freeSlots;
    const char* message;
  } cases[] = {
      {nullptr, kHostCapacity, "error ip address !"},
      {"0.0.0.0", kHostCapacity, "error ip address !"},
      {"255.255.255.255", kHostCapacity, "error ip address !"},
      {"192.0.2.1", 0, "add ip error !"},
  };
  for (const Case& c : cases) {
    // Empties the table first, so that the loop below leaves exactly freeSlots free: none is
    // filled when freeSlots is kHostCapacity, and all are when it is 0.
    ClearHosts(0);
    for (int i = kHostCapacity; i > c.freeSlots; --i) ASSERT_NE(AddHost(0), nullptr);
    const uint32_t rowsBefore = RowCount;
    HostDialog d(nullptr);
    d.show();
    d.fields().name->setText("kept");
    if (c.address != nullptr) {
      ASSERT_TRUE(d.addressEdit()->setText(c.address));
    }
    // Read back from the field and not taken from the case, because the first case types nothing
    // and has no address to compare with.
    const QString shown = d.addressEdit()->text();
    // Armed before the click. The click returns only after the box has been answered, which is why
    // the checks below read its text without waiting.
    auto box = AnswerNextBox();
    d.addButton()->click();
    EXPECT_EQ(box->text, QString(c.message));
    EXPECT_EQ(box->caption, QString(kProgramTitle));
    EXPECT_EQ(box->buttons, 1);
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    // A refusal must cost the user no input: name and address are as before, and no half-made host
    // is left in the table.
    EXPECT_EQ(d.fields().name->text(), "kept");
    EXPECT_EQ(d.addressEdit()->text(), shown);
    EXPECT_EQ(RowCount, rowsBefore);
  }
}

TEST_F(HostDialogTest, HostNamesAreLookedUpOffTheWindowThread) {
  struct Case {
    const char* typed;
    uint32_t answer;      // what the resolver says (0: not found)
    bool asksResolver;    // a dotted address needs no lookup
    const char* refusal;  // nullptr: accepted
    uint32_t address;
  } cases[] = {
      {"192.0.2.1", 0, false, nullptr, Ip("192.0.2.1")},
      {"gateway.example.org", Ip("203.0.113.7"), true, nullptr, Ip("203.0.113.7")},
      {"no-such-host.invalid", 0, true, "error hostname !", 0},
  };
  for (const Case& c : cases) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->answer = c.answer;
    HostDialog d(nullptr);
    d.SetNameLookup(resolver->Lookup(resolver));
    d.show();
    QTest::mouseClick(d.hostNameButton(), Qt::LeftButton);
    d.hostNameEdit()->setText(c.typed);
    if (!c.asksResolver) {
      d.addButton()->click();
      EXPECT_EQ(d.result(), QDialog::Accepted) << c.typed;
      // No lookup should be waiting here. One started against the rule would otherwise block for
      // good, and the count of calls below then reports it.
      resolver->release.set_value();
    } else {
      d.addButton()->click();
      // Once the call is counted, the lookup is held at its wait, so the busy state below cannot
      // end before the test releases it.
      ASSERT_TRUE(WaitUntil([&] { return resolver->calls.load() == 1; })) << c.typed;
      // While the resolver works the window thread runs on, and the dialog shows it
      // is busy: Add and the fields are off, Cancel is not.
      EXPECT_TRUE(d.busy());
      EXPECT_FALSE(d.addButton()->isEnabled());
      EXPECT_FALSE(d.fields().name->isEnabled());
      EXPECT_TRUE(d.cancelButton()->isEnabled());
      EXPECT_EQ(d.cursor().shape(), Qt::BusyCursor);
      if (c.answer != 0) SaveShot(&d, "host-dialog-lookup");
      {
        std::lock_guard<std::mutex> hold(resolver->lock);
        EXPECT_NE(resolver->thread, std::this_thread::get_id());
      }
      // Armed before the release, because a refusal opens from the event loop once the answer is
      // back, while the test is inside WaitUntil. It stays null when the case is to be accepted.
      std::shared_ptr<Refusal> box = c.refusal != nullptr ? AnswerNextBox() : nullptr;
      resolver->release.set_value();
      ASSERT_TRUE(WaitUntil([&] { return !d.busy(); })) << c.typed;
      if (box) {
        // busy() can turn false before the box has been read, so the text gets a wait of its own.
        ASSERT_TRUE(WaitUntil([&] { return !box->text.isEmpty(); }));
        EXPECT_EQ(box->text, QString(c.refusal));
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.addButton()->isEnabled());
        EXPECT_EQ(d.hostNameEdit()->text(), QString(c.typed));
      }
    }
    EXPECT_EQ(resolver->calls.load(), c.asksResolver ? 1 : 0) << c.typed;
    if (c.refusal != nullptr) {
      EXPECT_EQ(RowCount, 0u);
      continue;
    }
    ASSERT_EQ(d.result(), QDialog::Accepted) << c.typed;
    HostRecord* h = d.host();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ipAddress.load(), c.address);
    // A host typed into the host name field counts as given by name even if the text is a dotted
    // address, and that text is kept as its host name.
    EXPECT_EQ(h->byHostName.load(), 1);
    EXPECT_EQ(h->HostName(), c.typed);
    // Leaves the table empty for the next case, since the refused one expects a RowCount of 0.
    ClearHosts(0);
  }
}

TEST_F(HostDialogTest, CancelDuringALookupCreatesNothing) {
  auto resolver = std::make_shared<FakeResolver>();
  // A usable address, so that a late answer that was not dropped would really create a host and
  // fail the count at the end.
  resolver->answer = Ip("203.0.113.9");
  {
    HostDialog d(nullptr);
    d.SetNameLookup(resolver->Lookup(resolver));
    d.show();
    QTest::mouseClick(d.hostNameButton(), Qt::LeftButton);
    d.hostNameEdit()->setText("slow.example.org");
    d.addButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return resolver->calls.load() == 1; }));
    // The resolver is still held at this point and is released only after the block. A Cancel or a
    // destructor that waited for the lookup to finish would therefore hang here.
    d.cancelButton()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.busy());
  }
  // The answer comes after the dialog is gone and is dropped.
  resolver->release.set_value();
  // Runs the event loop for a while, so that a late result, if one were still delivered to the
  // window thread, would take effect before the rows are counted.
  QTest::qWait(50);
  EXPECT_EQ(RowCount, 0u);
}

TEST_F(HostDialogTest, UpdateShowsTheHostAndKeepsItsCounters) {
  HostEntry e;
  e.name = "Old";
  e.interval = 3000;
  e.packetSize = 100;
  e.resolveToName = 1;
  e.byHostName = true;
  // A dotted text in the host name, so the host can be stored without asking a resolver.
  e.hostName = "192.0.2.5";
  HostRecord* h = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, e, nullptr, nullptr, &h), kEntryOk);
  // The figures agree with each other: 2 of 40 lost is a rate of 0.05. The values are distinct, so
  // a counter that was reset or mixed up with another shows below.
  h->sentCount = 40;
  h->recvCount = 38;
  h->rttMin = 3;
  h->rttMax = 9;
  h->rttSum = 200;
  h->lostRate = 0.05f;

  // Passing a record makes this an update of that host, which changes the title and the button;
  // nullptr means a new one.
  HostDialog d(h);
  EXPECT_EQ(d.windowTitle(), "Update IP");
  EXPECT_EQ(d.addButton()->text(), "Update");
  EXPECT_EQ(d.fields().name->text(), "Old");
  EXPECT_EQ(d.fields().interval->text(), "3000");
  EXPECT_EQ(d.fields().packetSize->text(), "100");
  EXPECT_TRUE(d.hostNameButton()->isChecked());
  EXPECT_EQ(d.hostNameEdit()->text(), "192.0.2.5");
  d.show();
  SaveShot(&d, "host-dialog-update");

  // Now given by address: the host name goes, the counters stay.
  d.fields().name->setText("New");
  QTest::mouseClick(d.addressButton(), Qt::LeftButton);
  ASSERT_TRUE(d.addressEdit()->setText("192.0.2.6"));
  d.addButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  // The record is changed in place: same pointer, same row. Replacing it by a new one would lose
  // the counters checked below.
  EXPECT_EQ(d.host(), h);
  EXPECT_EQ(RowCount, 1u);
  EXPECT_EQ(h->name, "New");
  EXPECT_EQ(h->ipAddress.load(), Ip("192.0.2.6"));
  EXPECT_EQ(h->byHostName.load(), 0);
  EXPECT_EQ(h->HostName(), "");
  EXPECT_EQ(h->sentCount.load(), 40u);
  EXPECT_EQ(h->recvCount.load(), 38u);
  EXPECT_EQ(h->rttMin, 3u);
  EXPECT_EQ(h->rttMax, 9u);
  EXPECT_EQ(h->rttSum, 200u);
  EXPECT_FLOAT_EQ(h->lostRate, 0.05f);

  // Opened again, the address host shows its address and its resolve box.
  HostDialog again(h);
  EXPECT_TRUE(again.addressButton()->isChecked());
  EXPECT_EQ(again.addressEdit()->text(), "192.0.2.6");
  // The flag was set while the host was given by name, when the box is disabled. The update to an
  // address carried it along.
  EXPECT_TRUE(again.resolveBox()->isChecked());
  EXPECT_FALSE(again.hostNameEdit()->isEnabled());
}

TEST_F(HostDialogTest, RttLimitAndParentAreShownChosenAndLoopsRefused) {
  HostEntry e;
  e.ipAddress = Ip("192.0.2.1");
  e.name = "router";
  HostRecord* router = nullptr;
  ASSERT_EQ(ApplyHostEntry(0, e, nullptr, nullptr, &router), kEntryOk);

  // Add: "(none)" and the router to choose from; the limit starts at 0.
  HostDialog add(nullptr);
  EXPECT_TRUE(Texts(&add).contains("RTT limit:"));
  EXPECT_TRUE(Texts(&add).contains("Parent:"));
  HostFields& f = add.fields();
  EXPECT_EQ(f.rttLimit->text(), "0");
  ASSERT_EQ(f.parent->count(), 2);
  EXPECT_EQ(f.parent->itemText(0), "(none)");
  // The address, two blanks, then the name. The item's data is the bare address, by which the loop
  // case below finds its item.
  EXPECT_EQ(f.parent->itemText(1), "192.0.2.1  router");
  EXPECT_EQ(f.parent->currentIndex(), 0);
  ASSERT_TRUE(add.addressEdit()->setText("192.0.2.10"));
  f.rttLimit->setText("120");
  f.parent->setCurrentIndex(1);
  add.show();
  SaveShot(&add, "host-dialog-alerting");
  add.addButton()->click();
  ASSERT_EQ(add.result(), QDialog::Accepted);
  HostRecord* printer = add.host();
  EXPECT_EQ(printer->alerting.rttLimitMs, 120u);
  // The parent is stored as the text of its address, not as a row number or a pointer.
  EXPECT_EQ(printer->alerting.parent, "192.0.2.1");

  // Update: the host is not among its own choices, and its parent is chosen.
  HostDialog update(printer);
  // The table holds two hosts by now, but the list has "(none)" and the router alone: a host
  // cannot be its own parent.
  ASSERT_EQ(update.fields().parent->count(), 2);
  EXPECT_EQ(update.fields().parent->currentIndex(), 1);
  EXPECT_EQ(update.fields().rttLimit->text(), "120");

  // The router behind the printer would close a loop: refused, the dialog stays.
  HostDialog loop(router);
  // findData() gives -1 for an address that is not listed, and setCurrentIndex(-1) would clear the
  // choice without a word, hence the check.
  const int printerItem = loop.fields().parent->findData(QStringLiteral("192.0.2.10"));
  ASSERT_GE(printerItem, 0);
  loop.fields().parent->setCurrentIndex(printerItem);
  // The limit is changed together with the parent, so the last check shows that a refused entry
  // stores nothing at all, not merely that it leaves out the parent.
  loop.fields().rttLimit->setText("5");
  loop.show();
  auto refusal = AnswerNextBox();
  loop.addButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return !refusal->text.isEmpty(); }, 5000));
  EXPECT_EQ(refusal->text, "the parent 192.0.2.10 would make a loop of parents: it is behind 192.0.2.1 itself");
  EXPECT_NE(loop.result(), QDialog::Accepted);
  EXPECT_TRUE(router->alerting.parent.empty());
  EXPECT_EQ(router->alerting.rttLimitMs, 0u);
}

TEST_F(HostDialogTest, AddDialogPicture) {
  HostDialog d(nullptr);
  d.fields().name->setText("Router 1");
  ASSERT_TRUE(d.addressEdit()->setText("192.0.2.10"));
  d.show();
  EXPECT_FALSE(SaveShot(&d, "host-dialog-add").isEmpty());
  // Nothing may be cut off: every group gets at least the room it asks for.
  for (auto* g : d.findChildren<QGroupBox*>()) {
    EXPECT_GE(g->width(), g->minimumSizeHint().width()) << g->title().toStdString();
    EXPECT_GE(g->height(), g->minimumSizeHint().height()) << g->title().toStdString();
  }
}

TEST(Ipv4Edit, TypingMovesOnAndKeepsEachFieldInRange) {
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},  // a full field moves on; the dot after it is not a second move
      {"10.0.0.1", "10.0.0.1"},
      {"1.2.3.45", "1.2.3.45"},
      {"300", "255.0.0.0"},       // more than 255 is cut to 255
      {"a1b.2", "1.2.0.0"},       // only digits
      {"1.2.3.4.5", "1.2.3.45"},  // no fifth field
      {"1...2", "1.2.0.0"},
  };
  // In "1.2.3.4.5" the last dot has no field to move to and is ignored, so the 5 joins the 4 and
  // gives 45. In "1...2" the first dot moves on and the other two meet an empty field and do
  // nothing, so the 2 lands in the second field. Fields left empty read as 0.
  for (const Case& c : cases) {
    Ipv4Edit edit;
    edit.show();
    edit.field(0)->setFocus();
    // The focused field is asked for again before each key, because typing moves the focus from
    // field to field.
    for (char ch : std::string(c.typed)) QTest::keyClicks(edit.focusWidget(), QString(QChar(ch)));
    EXPECT_EQ(edit.text(), QString(c.shown)) << c.typed;
  }
}

TEST(Ipv4Edit, BackspacePasteAndTheValue) {
  Ipv4Edit edit;
  edit.show();
  edit.field(0)->setFocus();
  for (char ch : std::string("10.1")) QTest::keyClicks(edit.focusWidget(), QString(QChar(ch)));
  QTest::keyClick(edit.focusWidget(), Qt::Key_Backspace);  // deletes the 1
  EXPECT_EQ(edit.focusWidget(), edit.field(1));
  QTest::keyClick(edit.focusWidget(), Qt::Key_Backspace);  // empty field: back to the first
  EXPECT_EQ(edit.focusWidget(), edit.field(0));
  // The Backspace before this one only moved the focus. This one deletes the 0 of 10 and leaves 1;
  // had the earlier one deleted as well, the first field would now be empty.
  QTest::keyClick(edit.focusWidget(), Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), "1.0.0.0");
  EXPECT_FALSE(edit.isBlank());

  // A pasted address fills all four fields, from whichever field.
  QApplication::clipboard()->setText(" 198.51.100.7 ");
  // The third field has the focus, yet the address is laid out from the first one. The blanks
  // around the copied text are dropped.
  edit.field(2)->setFocus();
  QTest::keyClick(edit.field(2), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), "198.51.100.7");
  EXPECT_EQ(edit.address(), Ip("198.51.100.7"));
  edit.clear();
  EXPECT_TRUE(edit.isBlank());
  EXPECT_EQ(edit.address(), 0u);
  edit.setAddress(Ip("203.0.113.255"));
  EXPECT_EQ(edit.fields(), (std::array<int, 4>{203, 0, 113, 255}));
  // An incomplete address or a part above 255 is refused as a whole: setText() returns false and
  // the earlier address stays, as the last check shows.
  EXPECT_FALSE(edit.setText("1.2.3"));
  EXPECT_FALSE(edit.setText("1.2.3.256"));
  EXPECT_EQ(edit.text(), "203.0.113.255");
}

class RangeDialogTest : public ::testing::Test {
 protected:
  HostTableScope table_;
};

TEST_F(RangeDialogTest, EveryAddressBetweenBothEndsLowestFirst) {
  struct Case {
    const char* first;
    const char* end;
    int hosts;
    const char* lowest;
    const char* highest;
  } cases[] = {
      {"10.0.0.10", "10.0.0.1", 10, "10.0.0.1", "10.0.0.10"},  // reversed ends
      {"10.0.0.1", "10.0.0.10", 10, "10.0.0.1", "10.0.0.10"},
      {"10.0.0.250", "10.0.1.5", 12, "10.0.0.250", "10.0.1.5"},  // across .255 and .0
  };
  for (const Case& c : cases) {
    ClearHosts(0);
    ASSERT_NE(AddHost(0), nullptr);  // a host listed before, so the new rows start at 1
    RangeDialog d;
    EXPECT_EQ(d.windowTitle(), "Add IP Range");
    d.fields().name->setText("lab");
    d.fields().interval->setText("10");
    d.fields().packetSize->setText("1000");
    d.resolveBox()->setChecked(true);
    ASSERT_TRUE(d.firstEdit()->setText(c.first));
    ASSERT_TRUE(d.endEdit()->setText(c.end));
    d.addButton()->click();
    ASSERT_EQ(d.result(), QDialog::Accepted) << c.first;
    EXPECT_EQ(d.firstRow(), 1u);
    ASSERT_EQ(d.created(), c.hosts);
    EXPECT_EQ(RowCount, 1u + c.hosts);
    // Counted in host byte order, where adding 1 gives the next address and carries from .255 into
    // the next part.
    uint32_t expected = ntohl(Ip(c.lowest));
    for (uint32_t r = d.firstRow(); r < d.firstRow() + static_cast<uint32_t>(d.created()); ++r, ++expected) {
      HostRecord* h = HostAtRow(r);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(ntohl(h->ipAddress.load()), expected) << DottedAddress(h->ipAddress.load());
      EXPECT_EQ(h->name, "lab");
      EXPECT_EQ(h->interval.load(), kMinIntervalMs);
      EXPECT_EQ(h->packetSize.load(), 1000u);
      EXPECT_EQ(h->resolveToName, 1);
      EXPECT_EQ(h->byHostName.load(), 0);
    }
    // The loop leaves expected one past the last address it compared.
    EXPECT_EQ(expected - 1, ntohl(Ip(c.highest)));
  }
}

TEST_F(RangeDialogTest, RefusesEqualEndsAndMoreHostsThanFreeSlots) {
  // Only five free slots left.
  for (int i = 0; i < kHostCapacity - 5; ++i) ASSERT_NE(AddHost(0), nullptr);
  ASSERT_EQ(FreeSlots(0), 5);
  const uint32_t rowsBefore = RowCount;
  // The same dialog goes through both refusals and then succeeds, so a refusal must leave it fully
  // usable.
  RangeDialog d;
  d.show();
  d.fields().name->setText("kept");
  struct Case {
    const char* first;
    const char* end;
    const char* message;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1", "error ip address !"},
      {"10.0.0.1", "10.0.0.6", "Too many ip address !"},  // six addresses
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d.firstEdit()->setText(c.first));
    ASSERT_TRUE(d.endEdit()->setText(c.end));
    auto box = AnswerNextBox();
    d.addButton()->click();
    EXPECT_EQ(box->text, QString(c.message)) << c.end;
    EXPECT_EQ(box->caption, QString(kProgramTitle));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.endEdit()->text(), QString(c.end));
    EXPECT_EQ(d.fields().name->text(), "kept");
    EXPECT_EQ(RowCount, rowsBefore);
  }
  SaveShot(&d, "range-dialog");
  // Five fit.
  ASSERT_TRUE(d.endEdit()->setText("10.0.0.5"));
  d.addButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.firstRow(), rowsBefore);
  EXPECT_EQ(d.created(), 5);
  EXPECT_EQ(FreeSlots(0), 0);
}

// Deleting every host gives the slots back: Add IP and Add IP Range work again on an
// emptied full table, without a restart.
TEST_F(RangeDialogTest, AnEmptiedListTakesNewHostsAgain) {
  for (int i = 0; i < kHostCapacity; ++i) ASSERT_NE(AddHost(0), nullptr);
  // Both ends of a RowRange are included, hence the 1 taken off. RowCount must not be 0 here, or
  // the unsigned subtraction would wrap.
  RowRange all{0, RowCount - 1};
  ASSERT_EQ(DeleteRows({&all, 1}), static_cast<uint32_t>(kHostCapacity));
  RangeDialog range;
  ASSERT_TRUE(range.firstEdit()->setText("10.0.0.1"));
  ASSERT_TRUE(range.endEdit()->setText("10.0.0.5"));
  range.addButton()->click();
  ASSERT_EQ(range.result(), QDialog::Accepted);
  EXPECT_EQ(range.created(), 5);
  HostDialog one(nullptr);
  ASSERT_TRUE(one.addressEdit()->setText("127.0.0.9"));
  one.addButton()->click();
  ASSERT_EQ(one.result(), QDialog::Accepted);
  EXPECT_EQ(RowCount, 6u);
}

// A number field takes digits only, as many as its bound has; a value past the bound
// is refused with the bound named, the dialog stays open and nothing is created.
TEST_F(HostDialogTest, NumberFieldsTakeOnlyWhatTheirValueHolds) {
  struct Case {
    const char* field;
    const char* typed;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"mailGroupId", "70000", "Mail Group ID can be at most 65535 !"},
      {"mailGroupId", "65535", nullptr},
      {"timeout", "2147483648", "Timeout can be at most 2147483647 !"},
      {"interval", "9999999999", "Interval can be at most 2147483647 !"},
      {"packetSize", "65501", "Packet Size can be at most 65500 !"},
      {"packetSize", "65500", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Taken anew for each case, since accepted hosts stay in the table.
    const uint32_t rows = RowCount;
    HostDialog d(nullptr);
    d.show();
    HostFields& f = d.fields();
    // Made a QString so that the comparisons below compare the text; == on two const char pointers
    // would compare addresses.
    const QString field = c.field;
    QLineEdit* edit = field == "mailGroupId" ? f.mailGroupId
                      : field == "timeout"   ? f.timeout->lineEdit()
                      : field == "interval"  ? f.interval->lineEdit()
                                             : f.packetSize;
    EXPECT_FALSE(edit->toolTip().isEmpty());
    // Removes the default first, or the typed digits would be added to it.
    edit->clear();
    // The values past a bound have as many digits as the bound itself, such as 70000 against
    // 65535. Typing lets them in, and the refusal is left to Add.
    QTest::keyClicks(edit, c.typed);  // typed as a user types it
    EXPECT_EQ(edit->text(), QString(c.typed));
    ASSERT_TRUE(d.addressEdit()->setText("192.0.2.11"));
    auto seen = c.refusal != nullptr ? AnswerNextBox() : nullptr;
    d.addButton()->click();
    if (c.refusal == nullptr) {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(RowCount, rows + 1);
    } else {
      EXPECT_EQ(seen->text, QString(c.refusal));
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(RowCount, rows);
      EXPECT_EQ(edit->text(), QString(c.typed));
    }
  }
}

TEST_F(HostDialogTest, APastedAddressOrLettersNeverJoinTheDigits) {
  HostDialog d(nullptr);
  QLineEdit* timeout = d.fields().timeout->lineEdit();
  timeout->setText("2000");
  // Puts the cursor behind 2000, so that whatever the field accepts next is appended there.
  timeout->end(false);
  QApplication::clipboard()->setText("127.0.0.8");
  timeout->paste();
  // The paste is refused whole because of its dots. Dropping just the dots would have made a
  // different number out of the address.
  EXPECT_EQ(timeout->text(), "2000");
  // Typed keys are judged one by one: of these four only the 1 is taken.
  QTest::keyClicks(timeout, "x-1 ");
  EXPECT_EQ(timeout->text(), "20001");
  // The field holds 20001, five digits of at most ten, so 23456 still fits and 789 is dropped.
  QTest::keyClicks(timeout, "23456789");  // no more digits than 2147483647 has
  EXPECT_EQ(timeout->text(), "2000123456");
}

TEST_F(HostDialogTest, APacketSizeBelowTheSmallestSaysWhatIsStored) {
  HostDialog d(nullptr);
  d.show();
  HostFields& f = d.fields();
  // isHidden() tells whether the note itself was hidden. isVisible() further down also needs the
  // dialog to be shown, hence the show() above.
  EXPECT_TRUE(f.packetNote->isHidden());
  f.packetSize->setText("5");
  EXPECT_TRUE(f.packetNote->isVisible());
  EXPECT_EQ(f.packetNote->text(), "Packet Size 5 is stored as 12 bytes, the smallest size a reply can be matched by.");
  ASSERT_TRUE(d.addressEdit()->setText("192.0.2.12"));
  d.addButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.host()->packetSize.load(), 12u);
  // The dialog has closed by now, so isVisible() would be false for the note in any case;
  // isHidden() still shows that the note follows the text.
  f.packetSize->setText("12");
  EXPECT_TRUE(f.packetNote->isHidden());
}

}  // namespace
}  // namespace hw

namespace hw {
namespace {

class Ipv6DialogTest : public ::testing::Test {
 protected:
  test::HostTableScope table_;
};

TEST_F(Ipv6DialogTest, AnIpv6AddressBesideTheIpv4OneMakesAnIpv6Host) {
  HostDialog d(nullptr);
  d.show();
  EXPECT_TRUE(Texts(&d).contains("IPv6:"));
  EXPECT_TRUE(d.address6Edit()->isEnabled());
  EXPECT_FALSE(d.familyBox()->isEnabled());  // a host name's setting
  d.fields().name->setText("six");
  // Upper case and a spare zero group, so the text checked below must come from the parsed address
  // and not from what was typed. The IPv4 field stays blank, which is no error once an IPv6
  // address is given.
  d.address6Edit()->setText("2001:DB8:0::7");
  d.addButton()->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  HostRecord* h = d.host();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->IsIpv6());
  EXPECT_EQ(HostAddressText(*h), "2001:db8::7");
  // Opened on it again, the dialog shows the RFC 5952 text in the IPv6 field.
  HostDialog again(h);
  EXPECT_EQ(again.address6Edit()->text(), "2001:db8::7");
  EXPECT_TRUE(again.addressButton()->isChecked());
}

TEST_F(Ipv6DialogTest, ABadIpv6AddressIsRefusedAndAddsNothing) {
  // A letter that is not a hex digit, the unspecified address, which is well formed but names no
  // host, and a run of three colons.
  for (const char* bad : {"2001:db8::g", "::", "2001:db8:::1"}) {
    const uint32_t rowsBefore = RowCount;
    HostDialog d(nullptr);
    d.show();
    d.address6Edit()->setText(bad);
    auto box = AnswerNextBox();
    d.addButton()->click();
    EXPECT_EQ(box->text, QString("error ip address !")) << bad;
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.address6Edit()->text(), bad);
    EXPECT_EQ(RowCount, rowsBefore);
  }
}

TEST_F(Ipv6DialogTest, AHostNameTakesTheChosenFamily) {
  HostDialog d(nullptr);
  // Answers at once, but a lookup runs off the window thread, so the result arrives through the
  // event loop and has to be waited for. The answer is an IPv4 address: what is checked is the
  // stored choice, not the family of the address found.
  d.SetNameLookup([](const std::string&) { return Ip("192.0.2.44"); });
  d.show();
  d.hostNameButton()->click();
  EXPECT_TRUE(d.familyBox()->isEnabled());
  ASSERT_EQ(d.familyBox()->count(), 4);
  EXPECT_EQ(d.familyBox()->itemText(0), "IPv4 first");
  d.hostNameEdit()->setText("dual.example");
  // The preference value serves as the index in the list, so the order of the items has to match
  // the constants.
  d.familyBox()->setCurrentIndex(kPreferIpv6);
  d.addButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return d.result() == QDialog::Accepted; }));
  EXPECT_EQ(d.host()->addressPreference.load(), kPreferIpv6);
}

TEST_F(Ipv6DialogTest, TheRangeDialogTakesAnIpv6RangeWithinOneSlash64) {
  // The reversed range from ::a to ::1 counts 10, as a is ten. 2001:db8:1::1 differs in the third
  // group, inside the first 64 bits. From ::1 to ::1:0 is 65536 addresses, within one /64 but too
  // many.
  struct Case {
    const char* first;
    const char* end;
    int hosts;  // 0: refused with message
    const char* message;
  } cases[] = {
      {"2001:db8::a", "2001:db8::1", 10, nullptr},
      {"2001:db8::1", "2001:db8:1::1", 0, "error ip address !"},
      {"2001:db8::1", "2001:db8::1:0", 0, "Too many ip address !"},
      {"2001:db8::1", "nonsense", 0, "error ip address !"},
  };
  for (const Case& c : cases) {
    ClearHosts(0);
    ReloadRows();
    RangeDialog d;
    d.show();
    d.first6Edit()->setText(c.first);
    d.end6Edit()->setText(c.end);
    std::shared_ptr<Refusal> box;
    if (c.message != nullptr) box = AnswerNextBox();
    d.addButton()->click();
    if (c.message != nullptr) {
      EXPECT_EQ(box->text, QString(c.message)) << c.first << " " << c.end;
      EXPECT_EQ(RowCount, 0u);
      continue;
    }
    ASSERT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(d.created(), c.hosts);
    EXPECT_EQ(HostAddressText(*HostAtRow(d.firstRow())), "2001:db8::1");
    // The tenth row holds the upper end, so the rows run upwards although the range was given
    // downwards.
    EXPECT_EQ(HostAddressText(*HostAtRow(d.firstRow() + 9)), "2001:db8::a");
  }
}

}  // namespace
}  // namespace hw
