// --suggest-parents through a router in namespaces of the test's own: the host behind
// the router is given the router, the router and a host that does not answer none.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/Netns.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/RequireRoot.h"

namespace hw {
namespace {

class SuggestParentsTest : public test::ProgramSandbox {
 protected:
  SuggestParentsTest() : ProgramSandbox("parents") {}
};

TEST_F(SuggestParentsTest, TheLastListedHostOnThePath) {
  HW_REQUIRE_ROOT();
  test::NetnsLab lab;
  test::Netns* prober = lab.Add("spp");
  test::Netns* router = lab.Add("spr");
  test::Netns* target = lab.Add("spt");
  ASSERT_TRUE(prober && router && target) << lab.Error();
  ASSERT_TRUE(lab.Link(*prober, "hwp0", "10.233.0.1/24", *router, "hwr0", "10.233.0.2/24")) << lab.Error();
  ASSERT_TRUE(lab.Link(*router, "hwr1", "10.234.0.1/24", *target, "hwt0", "10.234.0.2/24")) << lab.Error();
  ASSERT_EQ(prober->Exec({"ip", "route", "add", "10.234.0.0/24", "via", "10.233.0.2"}), 0);
  ASSERT_EQ(router->Exec({"sysctl", "-qw", "net.ipv4.ip_forward=1"}), 0);
  ASSERT_EQ(target->Exec({"ip", "route", "add", "default", "via", "10.234.0.1"}), 0);

  std::string out;
  ASSERT_EQ(Program({"--add", "10.233.0.2", "--name", "router"}, &out), 0) << out;
  ASSERT_EQ(Program({"--add", "10.234.0.2", "--name", "behind"}, &out), 0) << out;
  ASSERT_EQ(Program({"--add", "10.233.0.9", "--name", "silent"}, &out), 0) << out;
  ASSERT_EQ(Program({"--suggest-parents"}, &out, prober->Name()), 0) << out;
  EXPECT_EQ(out,
            "1 10.233.0.2: no listed host on its path\n"
            "2 10.234.0.2: parent 1 10.233.0.2\n"
            "3 10.233.0.9: no listed host on its path\n");
  // Once given, it says so.
  ASSERT_EQ(Program({"--edit", "behind", "--parent", "router"}, &out), 0) << out;
  ASSERT_EQ(Program({"--suggest-parents"}, &out, prober->Name()), 0) << out;
  EXPECT_NE(out.find("2 10.234.0.2: parent 1 10.233.0.2 (given)\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace hw
