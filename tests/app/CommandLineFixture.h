/*
 * Points RunConfigCommand at a fresh temporary folder and string streams, so a test can run
 * several commands against one store and then look at the globals they leave behind.
 */
#pragma once
// The command-line tests' fixture: each test has its own store and lock folder and runs
// the commands in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "core/HostGroup.h"
#include "core/Settings.h"

namespace hw::test {

class CommandLineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("hw-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "run");
  }
  void TearDown() override {
    // The host groups and settings are globals, and would otherwise carry over to the next test in
    // this process.
    DestroyGroups();
    currentSettings.reset();
    std::filesystem::remove_all(dir_);
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  Outcome Run(std::vector<std::string> args, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    CommandLineContext ctx{in, out, err, store(), (dir_ / "run").string()};
    int code = RunConfigCommand(args, ctx);
    return {code, out.str(), err.str()};
  }
  std::string store() const { return (dir_ / "registry.db").string(); }

  std::filesystem::path dir_;
};

}  // namespace hw::test
