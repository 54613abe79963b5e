// The window tells which ICMP socket carries the requests, and when none may be
// opened it says so for as long as it runs and probes nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

#include "core/HostGroup.h"
#include "tests/support/IcmpRights.h"
#include "tests/support/RequireRoot.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/Commands.h"

namespace hw {
namespace {

using test::DesktopFixture;
using test::MessageBoxText;
using test::SaveShot;
using test::WaitUntil;
using test::WhenModalShows;

class IcmpStatusTest : public DesktopFixture {};

TEST_F(IcmpStatusTest, TheStatusBarNamesTheSocketInUse) {
  HW_REQUIRE_ROOT();  // root opens the raw socket
  Start();
  QLabel* pane = window()->icmpStatus();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->text(), QStringLiteral("ICMP: raw socket"));
  EXPECT_EQ(pane->toolTip(),
            QStringLiteral("IPv4 hosts: ICMP over the raw socket\nIPv6 hosts: ICMPv6 over the raw socket"));
  EXPECT_TRUE(pane->isVisible());
  EXPECT_TRUE(action(kCmdStartService)->isEnabled());
  EXPECT_FALSE(SaveShot(window(), QStringLiteral("icmp-raw")).isEmpty());
}

TEST_F(IcmpStatusTest, WithoutAnyIcmpSocketItSaysSoAndProbesNothing) {
  HW_REQUIRE_ROOT();  // to take the rights away from this thread alone
  QString boxText;
  WhenModalShows([&](QWidget* box) {
    boxText = MessageBoxText(box);
    box->close();
  });
  program_ = std::make_unique<DesktopProgram>(Options());
  {
    test::ThreadWithoutIcmp without;
    ASSERT_TRUE(without.ok());
    ASSERT_EQ(program_->Start(), Engine::kStarted);
  }
  ASSERT_TRUE(WaitUntil([&] { return !boxText.isEmpty(); })) << "the box that says why";
  EXPECT_TRUE(boxText.contains(QStringLiteral("no ICMP socket, so no host is probed"))) << boxText.toStdString();
  AddHosts(1);

  QLabel* pane = window()->icmpStatus();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pane->isVisible(); }));
  EXPECT_TRUE(pane->text().startsWith(QStringLiteral("No ICMP socket: nothing is probed.")))
      << pane->text().toStdString();
  EXPECT_TRUE(pane->text().contains(QStringLiteral("net.ipv4.ping_group_range")));
  EXPECT_TRUE(pane->text().contains(QStringLiteral("setcap cap_net_raw+ep")));
  EXPECT_TRUE(pane->toolTip().contains(QStringLiteral("sudo sysctl -w net.ipv4.ping_group_range=")));
  // A passing prompt does not cover it.
  window()->statusBar()->showMessage(QStringLiteral("a prompt"));
  EXPECT_TRUE(pane->isVisible());
  window()->statusBar()->clearMessage();
  // Start Service is refused, also when it is asked for anyway.
  window()->RefreshServiceState();
  EXPECT_FALSE(action(kCmdStartService)->isEnabled());
  action(kCmdStartService)->trigger();
  EXPECT_FALSE(program_->engine().Probing());
  EXPECT_EQ(hostGroups[0]->paused.load(), 1);
  EXPECT_FALSE(program_->engine().StartService());
  EXPECT_FALSE(WaitUntil([] { return hostGroups[0]->Slot(0)->lastSendTick.load() != 0; }, 600));
  EXPECT_EQ(hostGroups[0]->Slot(0)->probeResult.load(), kProbeNone);
  EXPECT_FALSE(SaveShot(window(), QStringLiteral("icmp-none")).isEmpty());
}

}  // namespace
}  // namespace hw
