// hostwarden: the desktop program when there is a display, else the headless runner;
// and the command line for the saved configuration.
//
// The capability the program may hold (cap_net_raw, from the package or the service)
// serves only to open the ICMP socket. main opens it first, before any Qt object or
// plugin exists, hands it to the engine and gives every capability up; the command
// lines, which open no socket, give them up at once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessRunner.h"
#include "core/HostGroup.h"
#include "engine/Version.h"
#include "platform/IcmpSocket.h"
#include "platform/Privileges.h"
#ifdef HOSTWARDEN_DESKTOP
#include "ui/DesktopProgram.h"
#include "ui/DisplayCheck.h"
#endif

namespace {

// False, once the reason is printed, when the kernel would not take the capabilities:
// the program does not go on holding one.
bool GiveUpPrivileges() {
  std::string why;
  if (hw::DropPrivileges(&why) == hw::kPrivilegesDropped) return true;
  std::cerr << "hostwarden: cannot give up the capabilities it was started with (" << why << ")\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Started with raised privileges, nothing the caller's environment names may be
  // loaded into this process, which is to hold the raw socket.
  hw::RemoveCodeLoadingVariables();
  std::vector<std::string> args(argv + 1, argv + argc);
  // --check tells which ICMP socket may open here, the raw one with the capability the
  // program holds; it runs nothing but that and its lines.
  if (!args.empty() && args[0] == "--check") {
    hw::CommandLineContext context{std::cin, std::cout, std::cerr, {}, {}};
    int status = hw::RunConfigCommand(args, context);
    return GiveUpPrivileges() ? status : hw::kExitFailed;
  }
  bool watches = args.empty() || args[0] == "--headless" || args[0] == "ICON";
  if (!watches && !GiveUpPrivileges()) return hw::kExitFailed;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << hw::UsageText();
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << hw::kProgramTitle << "\n";
    return 0;
  }
  if (hw::IsConfigCommand(args)) {
    hw::CommandLineContext context{std::cin, std::cout, std::cerr, {}, {}};
    return hw::RunConfigCommand(args, context);
  }
  bool headless = false;
  for (const auto& a : args) {
    // "ICON" comes from the start-up entry and nothing reads it.
    if (a == "--headless") {
      headless = true;
    } else if (a != "ICON") {
      std::cerr << "hostwarden: unknown option " << a << "\nTry hostwarden --help\n";
      return hw::kExitBadInput;
    }
  }
  // The socket of the whole run, opened while the capability is still held; then the
  // capability goes, before Qt starts.
  auto icmp = std::make_shared<hw::IcmpSocket>();
  icmp->Open();
  auto icmp6 = std::make_shared<hw::IcmpSocket>(AF_INET6);
  icmp6->Open();
  // And the sockets of the further senders, as many as the cores allowed could run:
  // parked, they cost nothing until the table needs them.
  const uint32_t more = std::min(hw::CoresAllowed(), hw::kMaxProbeThreads) - 1;
  auto moreIcmp = hw::OpenMoreSockets(*icmp, more);
  auto moreIcmp6 = hw::OpenMoreSockets(*icmp6, more);
  if (!GiveUpPrivileges()) return hw::kExitFailed;
#ifdef HOSTWARDEN_DESKTOP
  auto isSet = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!headless && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))) {
    std::string noDisplay;
    if (!hw::DisplayCanOpen(&noDisplay)) {
      std::cerr << "hostwarden: " << noDisplay << "\n";
      return hw::kExitNoDisplay;
    }
    hw::DesktopOptions desktop;
    desktop.engine.icmpSocket = icmp;
    desktop.engine.icmpSocket6 = icmp6;
    desktop.engine.moreIcmpSockets = moreIcmp;
    desktop.engine.moreIcmpSockets6 = moreIcmp6;
    return hw::RunDesktop(argc, argv, desktop);
  }
#else
  (void)headless;  // a build without windows is headless in any case
#endif
  // Headless has no Stop Sound, so an alarm "until stopped" would never end: alarms
  // stay silent.
  hw::EngineOptions options;
  options.silentSound = true;
  options.icmpSocket = icmp;
  options.icmpSocket6 = icmp6;
  options.moreIcmpSockets = moreIcmp;
  options.moreIcmpSockets6 = moreIcmp6;
  return hw::RunHeadless(argc, argv, options);
}
