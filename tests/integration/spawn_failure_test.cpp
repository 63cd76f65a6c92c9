// Starting a program when one of posix_spawn's set-up calls fails (as for
// want of memory): the command counts as not started, and nothing is
// started, whichever call it is and whatever the calls after it return.
// This program's own definitions of those calls stand in for the system's,
// for the code linked into it: each fails when a table row chooses it, and
// otherwise does what the system's does.
#include <dlfcn.h>
#include <spawn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "../support/scoped.h"
#include "base/process.h"

namespace {

std::string failing;  // the call that fails, by name

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each stand-in: ENOMEM when chosen, else the system's call.
#define STAND_IN(name, params, args)                   \
    extern "C" int name params {                       \
        if (failing == #name) return ENOMEM;           \
        static auto next = real<int(*) params>(#name); \
        return next args;                              \
    }

STAND_IN(posix_spawn_file_actions_addopen,
         (posix_spawn_file_actions_t * a, int fd, const char* path, int flags, mode_t mode), (a, fd, path, flags, mode))
STAND_IN(posix_spawn_file_actions_adddup2, (posix_spawn_file_actions_t * a, int from, int to), (a, from, to))
STAND_IN(posix_spawnattr_setpgroup, (posix_spawnattr_t * a, pid_t group), (a, group))
STAND_IN(posix_spawnattr_setsigdefault, (posix_spawnattr_t * a, const sigset_t* set), (a, set))
STAND_IN(posix_spawnattr_setsigmask, (posix_spawnattr_t * a, const sigset_t* set), (a, set))
STAND_IN(posix_spawnattr_setflags, (posix_spawnattr_t * a, short flags), (a, flags))
STAND_IN(posix_spawn_file_actions_addclosefrom_np, (posix_spawn_file_actions_t * a, int from), (a, from))

namespace {

TEST(Process, ASetUpCallThatFailsIsAFailureToStart) {
    struct Case {
        const char* call;
        bool detachedToo;  // startDetached makes it as well
    } cases[] = {
        {"", true},  // none fails: both start
        {"posix_spawn_file_actions_addopen", true},
        {"posix_spawn_file_actions_adddup2", false},
        {"posix_spawnattr_setpgroup", false},
        // Early calls whose failure later successes must not hide.
        {"posix_spawnattr_setsigdefault", true},
        {"posix_spawnattr_setsigmask", true},
        {"posix_spawnattr_setflags", true},
        // The last: the child is given nothing but its standard streams.
        {"posix_spawn_file_actions_addclosefrom_np", true},
    };
    for (const auto& c : cases) {
        nodtest::ScopedTempDir dir;
        const std::string ran = dir.path() + "/ran", detached = dir.path() + "/detached";
        failing = c.call;
        auto ctx = nod::Context::withTimeout(nod::Context::background(), std::chrono::seconds(5));
        auto r = nod::runProgram(ctx, "sh", {"-c", "touch '" + ran + "'; echo out"});
        bool started = nod::startDetached("sh", {"-c", "touch '" + detached + "'"});
        failing.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool none = std::string(c.call).empty();
        EXPECT_EQ(r.ok, none) << c.call;
        EXPECT_EQ(r.output, none ? "out\n" : "") << c.call;
        EXPECT_EQ(std::filesystem::exists(ran), none) << c.call;
        EXPECT_EQ(started, none || !c.detachedToo) << c.call;
        EXPECT_EQ(std::filesystem::exists(detached), none || !c.detachedToo) << c.call;
    }
}

}  // namespace
