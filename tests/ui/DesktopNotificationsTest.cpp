#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSignalSpy>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/HostList.h"
#include "core/HostRecord.h"
#include "core/Settings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DesktopNotifications.h"
#include "ui/lists/HostFilterModel.h"
#include "ui/lists/HostListModel.h"
#include "ui/lists/HostListView.h"

namespace hw {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A session bus of the test's own (no service files: nothing is started on demand),
// and, when asked, python3-dbusmock's notification daemon on it, which logs every call.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool withDaemon) {
    const std::string config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
        std::map<std::string, std::string>{}, dir_ / "bus.out");
    // The address is the line the daemon prints that starts with "unix:" (its warnings
    // go to the same file).
    std::string address;
    test::WaitFor(
        [&] {
          std::istringstream out(ReadText(dir_ / "bus.out"));
          for (std::string line; std::getline(out, line);)
            if (line.rfind("unix:", 0) == 0 && out.good()) address = line;
          return !address.empty();
        },
        std::chrono::seconds(20));
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), "test"));
    if (!bus_->isConnected())
      ADD_FAILURE() << "no bus at " << address << ": " << bus_->lastError().message().toStdString();
    if (!withDaemon) return;
    mock_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l",
                                 CallLog()},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address}}, dir_ / "mock.out");
    if (!test::WaitUntil([&] { return DaemonUp(); }, 20000))
      ADD_FAILURE() << "the notification daemon did not start: " << ReadText(dir_ / "mock.out");
  }
  ~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus("test");
    bus_.reset();
  }
  QDBusConnection& bus() { return *bus_; }
  bool DaemonUp() const { return bus_->interface()->isServiceRegistered(kService).value(); }
  std::string CallLog() const { return dir_ / "calls.log"; }

  struct Notify {
    QString app;
    uint replacesId;
    QString icon;
    QString summary;
    QString body;
    int urgency;
  };
  std::vector<Notify> Calls() const {
    std::vector<Notify> calls;
    static const QRegularExpression call(
        R"re(Notify "([^"]*)" (\d+) "([^"]*)" "([^"]*)" "([^"]*)" \["open", "Open"\] .*"urgency": (\d+))re");
    for (const QString& line : QString::fromStdString(ReadText(CallLog())).split('\n')) {
      if (!line.contains(" Notify ")) continue;
      QRegularExpressionMatch m = call.match(line);
      EXPECT_TRUE(m.hasMatch()) << line.toStdString();
      if (m.hasMatch())
        calls.push_back({m.captured(1), m.captured(2).toUInt(), m.captured(3), m.captured(4), m.captured(5),
                         m.captured(6).toInt()});
    }
    return calls;
  }
  // The daemon raises a signal as a notification server does.
  void Emit(const char* name, const char* signature, const QVariantList& args) {
    QVariantList wrapped;
    for (const QVariant& a : args) wrapped << QVariant::fromValue(QDBusVariant(a));
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal");
    m << kService << QString(name) << QString(signature) << wrapped;
    bus_->call(m);
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<test::ChildProcess> daemon_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<test::ChildProcess> mock_;
};

class CountingList : public EventList {
 public:
  void AppendEvent(const EventRow&) override { ++rows; }
  void ClearEvents() override { rows = 0; }
  int rows = 0;
};

EventRow Row(int i, const char* event) {
  EventRow r;
  r.eventText = event;
  r.description = "h" + std::to_string(i);
  r.address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "    ";
  return r;
}

// 2000 hosts down at once: one notification, shown at once and updated in place within
// the gap, critical, with the count and the first names; "Open" gives its hosts.
TEST(DesktopNotifications, AStormIsOneNotificationUpdatedInPlace) {
  test::HostTableScope table;
  PrivateSessionBus bus(true);
  ASSERT_TRUE(bus.DaemonUp());
  CountingList list;
  std::vector<std::string> notices;
  DesktopNotifications notifications(
      &list, [&](const std::string& n) { notices.push_back(n); }, bus.bus());
  QSignalSpy open(&notifications, &DesktopNotifications::openRequested);
  for (int i = 0; i < 2000; ++i) notifications.AppendEvent(Row(i, "point is down"));
  EXPECT_EQ(list.rows, 2000);
  ASSERT_TRUE(
      test::WaitUntil([&] { return !bus.Calls().empty() && bus.Calls().back().summary == "2000 hosts down"; }, 20000));
  test::WaitUntil([] { return false; }, DesktopNotifications::kUpdateGapMs + 500);  // nothing more comes
  std::vector<PrivateSessionBus::Notify> calls = bus.Calls();
  std::cout << "2000 events: " << calls.size() << " Notify calls\n";
  ASSERT_LE(calls.size(), 3u);
  ASSERT_GE(calls.size(), 2u);  // the first event at once, the rest in an update
  EXPECT_EQ(calls[0].summary, "1 host down");
  EXPECT_EQ(calls[0].body, "h0");
  EXPECT_EQ(calls[0].replacesId, 0u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].app, "Hostwarden");
    EXPECT_EQ(calls[i].icon, "hostwarden");
    EXPECT_EQ(calls[i].urgency, 2);
    if (i > 0) {
      EXPECT_EQ(calls[i].replacesId, 1u);  // the daemon's id of the first
    }
  }
  EXPECT_EQ(calls.back().body, "h0, h1, h2, h3, h4 and 1995 more");
  EXPECT_TRUE(notices.empty());

  bus.Emit("ActionInvoked", "us", {uint(1), QString("open")});
  ASSERT_TRUE(test::WaitUntil([&] { return open.count() == 1; }));
  const QStringList hosts = open.at(0).at(0).toStringList();
  ASSERT_EQ(hosts.size(), 2000);
  EXPECT_EQ(hosts.front(), "10.0.0.0");
  EXPECT_EQ(hosts.back(), "10.0.7.207");
  bus.Emit("ActionInvoked", "us", {uint(7), QString("open")});  // not ours
  test::WaitUntil([] { return false; }, 200);
  EXPECT_EQ(open.count(), 1);
}

// Up is normal; a burst ends after a quiet time or when its notification is closed, and
// the next is a new one. With the setting off nothing is sent.
TEST(DesktopNotifications, UrgencyBurstsAndTheSetting) {
  test::HostTableScope table;
  PrivateSessionBus bus(true);
  ASSERT_TRUE(bus.DaemonUp());
  CountingList list;
  DesktopNotifications notifications(&list, nullptr, bus.bus(), nullptr, 300);

  currentSettings->desktopNotifications = 0;
  notifications.AppendEvent(Row(1, "point is down"));
  test::WaitUntil([] { return false; }, 500);
  EXPECT_TRUE(bus.Calls().empty());
  EXPECT_EQ(list.rows, 1);  // the list has it all the same

  currentSettings->desktopNotifications = 1;
  struct Step {
    const char* event;
    QString summary;
    int urgency;
  } steps[] = {
      {"point is up", "1 host up", 1},
      {"point is unreachable", "1 host unreachable", 2},
      {"point is flapping", "1 host flapping", 2},
      {"lost rate is more than switch", "1 host losing packets", 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].event);
    notifications.AppendEvent(Row(2, steps[i].event));
    ASSERT_TRUE(test::WaitUntil([&] { return bus.Calls().size() == i + 1; }, 20000));
    EXPECT_EQ(bus.Calls()[i].summary, steps[i].summary);
    EXPECT_EQ(bus.Calls()[i].urgency, steps[i].urgency);
    EXPECT_EQ(bus.Calls()[i].replacesId, 0u);  // each a burst of its own after the quiet time
    test::WaitUntil([] { return false; }, 500);
  }

  // Closed by the server: the burst is over even before the quiet time.
  DesktopNotifications quiet(&list, nullptr, bus.bus(), nullptr, 60000);
  quiet.AppendEvent(Row(3, "point is down"));
  ASSERT_TRUE(test::WaitUntil([&] { return bus.Calls().size() == 5; }, 20000));
  test::WaitUntil([] { return false; }, 200);
  bus.Emit("NotificationClosed", "uu", {uint(5), uint(2)});
  test::WaitUntil([] { return false; }, DesktopNotifications::kUpdateGapMs + 200);
  quiet.AppendEvent(Row(4, "point is up"));
  ASSERT_TRUE(test::WaitUntil([&] { return bus.Calls().size() == 6; }, 20000));
  EXPECT_EQ(bus.Calls()[5].replacesId, 0u);
  EXPECT_EQ(bus.Calls()[5].summary, "1 host up");
  EXPECT_EQ(bus.Calls()[5].urgency, 1);
}

// A bus without a notification service: nothing fails, the rows reach the list, and the
// user is told once.
TEST(DesktopNotifications, WithoutAServiceTheUserIsToldOnce) {
  test::HostTableScope table;
  PrivateSessionBus bus(false);
  CountingList list;
  std::vector<std::string> notices;
  DesktopNotifications notifications(
      &list, [&](const std::string& n) { notices.push_back(n); }, bus.bus(), nullptr, 100);
  notifications.AppendEvent(Row(1, "point is down"));
  ASSERT_TRUE(test::WaitUntil([&] { return notices.size() == 1; }, 20000));
  EXPECT_EQ(notices[0].rfind("Desktop notifications are not shown: no notification service on the session bus (", 0),
            0u)
      << notices[0];
  test::WaitUntil([] { return false; }, 300);
  for (int i = 0; i < 50; ++i) notifications.AppendEvent(Row(i, "point is down"));
  test::WaitUntil([] { return false; }, DesktopNotifications::kUpdateGapMs + 500);
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(list.rows, 51);
}

// "Open" selects the burst's hosts in the host list, whatever their rows.
TEST(DesktopNotifications, OpenSelectsTheHostsOfTheBurst) {
  test::HostTableScope table;
  for (int i = 0; i < 6; ++i) {
    HostRecord* h = AppendHost();
    ASSERT_NE(h, nullptr);
    h->name = "h" + std::to_string(i);
    h->ipAddress = htonl(0x0A000000u + static_cast<uint32_t>(i));  // 10.0.0.i
  }
  HostListModel model;
  model.ReloadRows();
  HostListView view(&model);
  SelectListedHosts(&view, {"10.0.0.4", "10.0.0.1", "10.0.0.5", "192.0.2.1"});
  std::vector<int> rows;
  for (const QModelIndex& index : view.selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(view.selectionModel()->currentIndex().row(), 1);
  // A second burst replaces the selection.
  SelectListedHosts(&view, {"10.0.0.0"});
  EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(view.selectionModel()->selectedRows().front().row(), 0);

  // An IPv6 host is found by its own address text.
  HostRecord* six = AppendHost();
  ASSERT_NE(six, nullptr);
  six->name = "six";
  six->SetIpv6Address(Ip6Address::FromHalves(0x20010db800000000ULL, 6));
  six->family.store(kFamilyIpv6);
  model.ReloadRows();
  EXPECT_TRUE(HostMatchesFilter(*six, "db8::6"));
  SelectListedHosts(&view, {"2001:db8::6"});
  ASSERT_EQ(view.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(view.selectionModel()->selectedRows().front().row(), 6);

  // Through the find filter the rows are the filter's, and hidden hosts stay unselected.
  view.SetFilterText(QStringLiteral("h5"));
  ASSERT_TRUE(view.filtered());
  SelectListedHosts(&view, {"10.0.0.1", "10.0.0.5"});
  const QModelIndexList shown = view.selectionModel()->selectedRows();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.front().row(), 0);
  EXPECT_EQ(shown.front().data().toString(), QStringLiteral("h5"));
}

}  // namespace
}  // namespace hw
