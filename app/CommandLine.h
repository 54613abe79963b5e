#pragma once
// The command line for the saved configuration: adding, listing and removing hosts,
// reading and changing settings, and the file commands, without any window. Changes
// are refused while another instance runs, because that instance would overwrite
// them with its own configuration when it exits.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace hw {

enum CommandLineExit : int {
  kExitOk = 0,
  kExitBadInput = 2,      // unknown option, bad value: nothing changed
  kExitFailed = 3,        // the command could not be carried out (file, store)
  kExitInstanceRuns = 4,  // another instance runs: nothing changed
  kExitNoInstance = 5,    // --status: no instance runs for this user
  // --check, and the headless runner at start: neither ICMP socket may be opened here,
  // so nothing could be probed.
  kExitNoIcmpSocket = 6,
  kExitStoreUnreadable = 7,
  // The desktop program: DISPLAY names an X server that cannot be opened.
  kExitNoDisplay = 8,
};

struct CommandLineContext {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::string storePath;  // empty: the default store
  std::string lockDir;    // the running instance's socket folder; empty: the default
};

// True when args (without the program name) hold a configuration command, or --status
// (which asks the running instance instead of reading the store), or --check (which
// tries the two ICMP sockets and reads nothing).
bool IsConfigCommand(const std::vector<std::string>& args);
// Runs one configuration command; returns a CommandLineExit.
int RunConfigCommand(const std::vector<std::string>& args, CommandLineContext& context);
// The --help text.
std::string UsageText();

}  // namespace hw
