// Child processes: program lookup on the executable search path, starting a
// program without waiting for it, and running one under a context. The
// system's own operations are in process_posix.cpp and process_win.cpp; the
// Windows rules for finding a program and writing a command line are pure
// functions (process_rules.cpp), so that they can be tested anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"

namespace nod {

// The program's full path from the executable search path, or empty text.
// The current directory is never searched.
std::string findProgram(const std::string& name);

// Starts the program with the null device as standard input, output and
// error, and does not wait for it. False when it could not be started.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

struct RunOutput {
    std::string output;  // standard output and error joined, in write order
    bool ok = false;     // found, started, exited by itself with status 0, read in full
};
// Runs the program with an empty standard input and reads its joined
// output while waiting, keeping the first `keep` bytes; kills it, and
// whatever it started, when the context is done.
RunOutput runProgram(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args,
                     std::size_t keep = SIZE_MAX);

// ---- The rules behind them ---------------------------------------------------

// POSIX lookup: only absolute entries of the ':'-separated path are
// searched; an empty or relative entry (the current directory) is passed
// over. `isExecutable` tells whether a path is a regular executable file.
std::string lookPathPosix(const std::string& name, const std::string& searchPath,
                          const std::function<bool(const std::string&)>& isExecutable);

// Windows lookup: the name as given when it has an extension, then with
// each of PATHEXT's extensions, through the current directory and then
// each directory of PATH. The program is never taken from the current
// directory: a file found there that is not the very file found on PATH,
// or a PATH that yields nothing, makes the lookup fail (empty text).
struct WindowsLookup {
    std::string path;     // %PATH%, ';'-separated
    std::string pathExt;  // %PATHEXT%; empty means ".COM;.EXE;.BAT;.CMD"
    std::function<bool(const std::string&)> isFile;
    std::function<bool(const std::string&, const std::string&)> sameFile;
};
std::string lookPathWindows(const std::string& name, const WindowsLookup& env);

// The Windows command line that CommandLineToArgvW (and the C runtime)
// split back into exactly `argv`: each argument quoted when it is empty or
// holds a blank, tab or quote, with backslashes doubled before a quote.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace nod
