// The desktop program started where DISPLAY names an X server that is not there: one
// line that says so and what to do, and an exit status of its own, instead of Qt's
// abort. Nothing of the user's is touched: the program runs in a sandbox of its own.
#include <gtest/gtest.h>

#include "tests/support/ProgramSandbox.h"

namespace hw {
namespace {

class DisplayTest : public test::ProgramSandbox {
 protected:
  DisplayTest() : ProgramSandbox("display") {}
};

TEST_F(DisplayTest, ADeadDisplaySaysSoInOneLineAndEndsWithItsOwnStatus) {
  // Display 59999: its socket would be /tmp/.X11-unix/X59999, which no test makes.
  env_["DISPLAY"] = ":59999";
  env_["WAYLAND_DISPLAY"] = "";
  env_["QT_QPA_PLATFORM"] = "";
  std::string out;
  EXPECT_EQ(Program({}, &out), 8) << out;
  EXPECT_EQ(out,
            "hostwarden: cannot open the display :59999: no X server answers there (or it refused the "
            "connection); use --headless\n");
  // Nothing was saved for a start that never began.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "hostwarden" / "registry.db"));
}

}  // namespace
}  // namespace hw
