#pragma once
// A private folder for the tests that run the program itself: config/ (its
// XDG_CONFIG_HOME), run/ (its XDG_RUNTIME_DIR, the owner's alone) and mail/, removed
// when the test ends, and the program's command lines run to their end. The test
// target defines HOSTWARDEN_BINARY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace hw::test {

class ProgramSandbox : public ::testing::Test {
 protected:
  // tag names the folder, so that a left-over one shows which test made it.
  explicit ProgramSandbox(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("hw-" + tag_ + "-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"config", "run", "mail", "state"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    env_ = {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_STATE_HOME", (dir_ / "state").string()}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs argv to its end with the sandbox's environment; returns its exit status and,
  // when asked, what it printed.
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::filesystem::path out = dir_ / ("run-" + std::to_string(++runs_) + ".txt");
    ChildProcess c(argv, env_, out.string());
    int status = c.Wait(std::chrono::seconds(60));
    if (output != nullptr) *output = ReadFile(out);
    return status;
  }
  // The program with args, inside the network namespace netns when one is given.
  int Program(const std::vector<std::string>& args, std::string* output = nullptr, const std::string& netns = {}) {
    std::vector<std::string> argv;
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    argv.push_back(HOSTWARDEN_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, output);
  }

  std::string tag_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  int runs_ = 0;
};

}  // namespace hw::test
