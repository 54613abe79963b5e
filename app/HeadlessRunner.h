#pragma once
// hostwarden --headless: the engine on a QCoreApplication event loop, for servers
// without a display. Ends cleanly on SIGINT, SIGTERM and SIGHUP through the close
// sequence.
#include <string>

#include "engine/Engine.h"

namespace hw {

// Returns the process exit code.
int RunHeadless(int argc, char** argv, const EngineOptions& options);

}  // namespace hw
