// hostwarden: the desktop program when there is a display, else the headless runner;
// and the command line for the saved configuration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/HeadlessRunner.h"
#include "engine/Version.h"
#ifdef HOSTWARDEN_DESKTOP
#include "ui/DesktopProgram.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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
#ifdef HOSTWARDEN_DESKTOP
  auto isSet = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!headless && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))) return hw::RunDesktop(argc, argv, {});
#else
  (void)headless;  // a build without windows is headless in any case
#endif
  // Headless has no Stop Sound, so an alarm "until stopped" would never end: alarms
  // stay silent.
  hw::EngineOptions options;
  options.silentSound = true;
  return hw::RunHeadless(argc, argv, options);
}
