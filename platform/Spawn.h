#pragma once
// Opening a program, a document or a web address, as the shell's "open" does: a program
// is started directly (posix_spawn, never through a shell) with its parameter text split
// into arguments; a document, a folder or a web address goes to xdg-open, which picks
// the associated program. Nothing waits for the program; it is reaped when it ends, so
// it never lingers as a zombie.
#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// OpenProgram results.
enum SpawnResult : int {
  kSpawnStarted = 0,     // the program (or xdg-open for a document) is running
  kSpawnEmptyName = -1,  // no program named
  kSpawnFailed = -2,     // the system refused to start it; error holds its text
};

// Splits a parameter text into arguments by the usual command-line quoting rules of
// the program's configurations: blanks and tabs separate arguments; a double quote
// starts or ends a quoted part in which blanks are kept; "" inside a quoted part is one
// quote; 2n backslashes before a quote give n backslashes (the quote still quotes),
// 2n+1 give n backslashes and a literal quote; other backslashes are kept as they are.
std::vector<std::string> SplitCommandLine(const std::string& text);

// As SplitCommandLine, except that the words of `unbroken` (the macro names, one of
// which holds a blank) are kept whole where they stand outside a quoted part.
std::vector<std::string> SplitCommandLine(const std::string& text, std::span<const std::string_view> unbroken);

// The parameter text that SplitCommandLine turns back into exactly `args`: an argument
// without blanks, tabs or quotes stands as it is, any other one is quoted.
std::string QuoteCommandLine(const std::vector<std::string>& args);

// Opens `program` with `parameters`. A name without a slash is looked up in PATH. Quotes
// or shell characters in either text are only ever characters of a file name or an
// argument. When pid is given it receives the process started.
// ended, when given, is called from the reaping thread once the program has ended; it
// is never called when the program did not start.
int OpenProgram(const std::string& program, const std::string& parameters, std::string* error = nullptr,
                pid_t* pid = nullptr, std::function<void()> ended = {});

// Starts argv[0] with the arguments argv (a name without a slash is looked up in PATH);
// the program's descriptors beyond 0, 1 and 2 are not inherited, and it runs in a
// session of its own. Not waited for, reaped when it ends.
int SpawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr, pid_t* pid = nullptr,
                  std::function<void()> ended = {});

}  // namespace hw
