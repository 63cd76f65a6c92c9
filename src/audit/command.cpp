/*
 * Runs a program under its own shorter-lived context; a caller cannot tell a failure from a
 * program that printed nothing.
 */
#include "audit/command.h"

#include "base/process.h"

namespace nod {

std::string runCmd(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args) {
    Scope scope(Context::withTimeout(ctx, std::chrono::seconds(4)));
    auto r = runProgram(scope.ctx(), program, args, kCommandOutputLimit);
    return r.ok ? std::move(r.output) : std::string();
}

}  // namespace nod
