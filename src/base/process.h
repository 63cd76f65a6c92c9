// Child processes: program lookup on the executable search path, starting a
// program without waiting for it, and running one under a context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"

namespace nod {

// The program's full path from the executable search path, or empty text.
// Only absolute entries of the path are searched: an empty or relative
// entry (the current directory) is passed over.
std::string findProgram(const std::string& name, const std::string& searchPath);
std::string findProgram(const std::string& name);

// Starts the program with the null device as standard input, output and
// error, and does not wait for it. False when it could not be started.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

struct RunOutput {
    std::string output;  // standard output and error joined, in write order
    bool ok = false;     // found, started, exited by itself with status 0, read in full
};
// Runs the program with an empty standard input and reads its joined
// output while waiting, keeping the first `keep` bytes; kills it (and its
// process group) when the context is done.
RunOutput runProgram(const Ctx& ctx, const std::string& program,
                     const std::vector<std::string>& args, std::size_t keep = SIZE_MAX);

}  // namespace nod
