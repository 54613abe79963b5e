#pragma once
// A program for the tests that start programs: it writes its arguments, one a line, to
// `out`, and only once it has them all (through a rename), so a test that sees the
// file sees all of it.
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace hw::test {

// Writes the program to `script` and makes it executable; returns its path.
inline std::string WriteArgvScript(const std::string& script, const std::string& out) {
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << ".part' && mv '"
                        << out << ".part' '" << out << "'\n";
  chmod(script.c_str(), 0755);
  return script;
}

}  // namespace hw::test
