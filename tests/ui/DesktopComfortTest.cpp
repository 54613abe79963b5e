// What the desktop program offers beyond the list itself: the counts in the status bar
// and the tray, the find filter, select all and copy, undo, the remembered layout.
#include <QLabel>
#include <QStatusBar>

#include "core/HostGroup.h"
#include "engine/Version.h"
#include "tests/ui/DesktopFixture.h"
#include "ui/StatusCounts.h"

namespace hw::test {
namespace {

class DesktopComfortTest : public DesktopFixture {
 protected:
  HostRecord& Host(uint32_t row) { return *HostAtRow(row); }
};

TEST(HostCountsTextTest, SpeaksAsTheStatusHeading) {
  struct Case {
    HostStateCounts counts;
    bool probing;
    const char* text;
  } cases[] = {
      {{2, 0, 1, 0, 0}, true, "3 hosts: 2 up, 0 changing, 1 down, 0 over the loss threshold"},
      {{1, 0, 0, 0, 0}, true, "1 host: 1 up, 0 changing, 0 down, 0 over the loss threshold"},
      {{0, 1, 0, 1, 2}, false,
       "probing stopped, 4 hosts: 0 up, 1 changing, 0 down, 1 over the loss threshold, 2 suspended"},
      {{}, false, "probing stopped, 0 hosts: 0 up, 0 changing, 0 down, 0 over the loss threshold"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostCountsText(c.counts, c.probing).toStdString(), c.text);
}

TEST_F(DesktopComfortTest, TheCountsFollowTheStatesInTheStatusBarAndTheTray) {
  Start();
  AddHosts(3);
  StatusCounts& counts = window()->counts();
  QLabel* pane = window()->statusBar()->findChild<QLabel*>("hostCounts");
  ASSERT_NE(pane, nullptr);
  const QImage plain = tray_->icon().pixmap(32, 32).toImage();
  struct Step {
    int32_t states[3];
    bool suspendLast;
    const char* text;
    bool badge;
  } steps[] = {
      {{kStateUp, kStateUp, kStateChanging}, false,
       "probing stopped, 3 hosts: 2 up, 1 changing, 0 down, 0 over the loss threshold", false},
      {{kStateUp, kStateDown, kStateLostRate}, false,
       "probing stopped, 3 hosts: 1 up, 0 changing, 1 down, 1 over the loss threshold", true},
      {{kStateUp, kStateDown, kStateDown}, true,
       "probing stopped, 3 hosts: 1 up, 0 changing, 1 down, 0 over the loss threshold, 1 suspended", true},
      {{kStateUp, kStateUp, kStateDown}, true,
       "probing stopped, 3 hosts: 2 up, 0 changing, 0 down, 0 over the loss threshold, 1 suspended", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    for (uint32_t r = 0; r < 3; ++r) Host(r).eventState = s.states[r];
    RowRange last{2, 2};
    SetSuspended({&last, 1}, s.suspendLast);
    counts.Refresh();
    EXPECT_EQ(pane->text().toStdString(), s.text);
    EXPECT_EQ(tray_->toolTip().toStdString(), std::string(kProgramTitle) + "\n" + s.text);
    EXPECT_EQ(tray_->badgeShown(), s.badge);
    EXPECT_EQ(tray_->icon().pixmap(32, 32).toImage() != plain, s.badge);
  }
}

}  // namespace
}  // namespace hw::test
