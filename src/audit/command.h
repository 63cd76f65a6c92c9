// `runCmd`: an external program under a deadline, as the probes run it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"

namespace nod {

inline constexpr std::size_t kCommandOutputLimit = 20000;

// Runs a program under a 4 s deadline derived from ctx; its joined output,
// cut to 20000 bytes, or "" on any failure.
std::string runCmd(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args);

}  // namespace nod
