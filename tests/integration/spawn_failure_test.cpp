// Starting a program when posix_spawn's file actions cannot be set up (as
// for want of memory): the command counts as not started, and nothing is
// started. This program's own definitions of the two calls stand in for the
// system's, for the code linked into it.
#include <spawn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "../support/scoped.h"
#include "base/process.h"

extern "C" int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t*, int, int) { return ENOMEM; }
extern "C" int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t*, int, const char*, int, mode_t) {
    return ENOMEM;
}

namespace {

TEST(Process, AFileActionThatFailsIsAFailureToStart) {
    nodtest::ScopedTempDir dir;
    const std::string ran = dir.path() + "/ran", detached = dir.path() + "/detached";
    auto ctx = nod::Context::withTimeout(nod::Context::background(), std::chrono::seconds(5));
    auto r = nod::runProgram(ctx, "sh", {"-c", "touch '" + ran + "'; echo out"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(nod::startDetached("sh", {"-c", "touch '" + detached + "'"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_FALSE(std::filesystem::exists(detached));
}

}  // namespace
