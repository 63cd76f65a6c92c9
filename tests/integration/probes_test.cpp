// The probes' platform operations against real programs and sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/http_client.h"
#include "audit/probes.h"
#include "../support/scoped.h"
#include "base/file.h"
#include "base/process.h"

using namespace std::chrono_literals;

namespace {

// Runs small shell scripts and loopback sockets through the probe operations and checks what comes
// back, how long it took and which processes or descriptors remain. runCmd gives an empty string
// both for a failure and for a command that printed nothing, so some tests look for a file the
// script makes to see whether it ran. The 65 s context built here outlasts the limits under test,
// so an earlier end comes from the operation itself. Some tests change the working directory, PATH
// or descriptor 3 of the whole process and put them back before they finish.
nod::Ctx fresh() { return nod::Context::withTimeout(nod::Context::background(), 65s); }

TEST(RunCmd, OutputIsCutAndFailuresAreEmpty) {
    nodtest::ScopedTempDir s;
    struct Case {
        const char* name;
        std::string body;
        std::size_t size;
    } cases[] = {
        {"exactly 20000 bytes", "head -c 20000 /dev/zero | tr '\\0' x", 20000},
        {"20001 bytes", "head -c 20001 /dev/zero | tr '\\0' x", 20000},
        {"a megabyte, read in full", "head -c 1048576 /dev/zero | tr '\\0' x", 20000},
        {"status 1 after printing", "echo hola; exit 1", 0},
        {"nothing printed", "exit 0", 0},
    };
    for (const auto& c : cases) {
        auto path = s.script("p", c.body);
        // The megabyte case shows that reading goes on past the cut: if the pipe were closed at
        // 20000 bytes, tr would die of a broken pipe, and the failed status would leave the output
        // empty.
        auto out = nod::runCmd(fresh(), path, {});
        EXPECT_EQ(out.size(), c.size) << c.name;
        if (c.size) {
            EXPECT_EQ(out, std::string(c.size, 'x')) << c.name;
        }
    }
}

TEST(RunCmd, JoinsOutputAndErrorAndPassesArgumentsAsTheyAre) {
    nodtest::ScopedTempDir s;
    // printf repeats its format for each argument, so the empty fourth one still shows as a bar of
    // its own. The final read meets end of file at once, which prints no-input instead of hanging.
    auto p = s.script("args", "printf '%s|' \"$@\"; echo err >&2; echo out; read x || echo no-input");
    auto out = nod::runCmd(fresh(), p, {"a b", "$HOME", "c;d", ""});
    EXPECT_EQ(out, "a b|$HOME|c;d||err\nout\nno-input\n");
}

TEST(RunCmd, KilledAtTheDeadline) {
    nodtest::ScopedTempDir s;
    // "early" is printed before the limit strikes, so an empty result means that partial output is
    // dropped.
    auto p = s.script("slow", "echo early; sleep 30; echo late");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nod::runCmd(fresh(), p, {}), "");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 6s);
    // The caller's earlier deadline wins.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nod::runCmd(nod::Context::withTimeout(nod::Context::background(), 300ms), p, {}), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// Whether a process has ended (a zombie whose parent has gone counts).
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads like "812 (sleep) Z 1 ...". The name may itself hold parentheses, so the
    // state is looked for after the last one. No parenthesis at all means the process went away
    // before the read.
    auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

TEST(RunCmd, TheDeadlineKillsWhatTheCommandStarted) {
    nodtest::ScopedTempDir s;
    auto pidFile = s.path() + "/child";
    // The wait keeps the shell alive beside its background sleep, so both are running when the
    // deadline comes.
    auto p = s.script("parent", "sleep 30 & echo $! > " + pidFile + "; wait");
    EXPECT_EQ(nod::runCmd(nod::Context::withTimeout(nod::Context::background(), 500ms), p, {}), "");
    long child = 0;
    std::ifstream(pidFile) >> child;
    // Zero must stop the test here: kill with pid 0 would signal the test's own process group.
    ASSERT_GT(child, 0);
    bool gone = false;
    // The child may take a moment to disappear, so it is polled for up to 100 x 20 ms = 2 s.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ended(static_cast<pid_t>(child));
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the command's own child still runs";
    if (!gone) ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(RunCmd, CancellationKillsAndAnEndedContextStartsNothing) {
    nodtest::ScopedTempDir s;
    auto marker = s.path() + "/started";
    auto p = s.script("mark", "touch " + marker + "; sleep 30");
    auto ctx = nod::Context::withCancel(nod::Context::background());
    ctx->cancel();
    EXPECT_EQ(nod::runCmd(ctx, p, {}), "");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);

    auto live = nod::Context::withCancel(nod::Context::background());
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        live->cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nod::runCmd(live, p, {}), "");
    // Far below the script's 30 s sleep and the limit of about 4 s, so the cancellation ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    canceller.join();
}

// Each of the two layers that keep this process's descriptors from its
// children, alone: a descriptor is marked close-on-exec where it is made,
// and the spawn closes every descriptor from 3 up whatever its flags.
TEST(Descriptors, KeepFromChildrenMarksAPlainDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // no close-on-exec
    for (int fd : fds) {
        ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(nod::keepFromChildren(static_cast<nod::NativeHandle>(fd)));
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(nod::keepFromChildren(static_cast<nod::NativeHandle>(fd)));  // marked already
        ::close(fd);
    }
    // The loop closed this number, and nothing since has opened a descriptor that could reuse it.
    EXPECT_FALSE(nod::keepFromChildren(static_cast<nod::NativeHandle>(fds[0])));  // closed
}

TEST(Descriptors, AChildGetsNoneOfThePlainDescriptorsFromThreeUp) {
    // Plain descriptors (no close-on-exec) at 3 and past it, as a library
    // might leave them; the child's shell reads its own table.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The copy lands at 100 or above, clear of 3 and 57. If 3 was not open this gives -1, and
    // nothing is restored later.
    const int saved3 = ::fcntl(3, F_DUPFD_CLOEXEC, 100);  // whatever 3 was, kept aside
    ASSERT_EQ(::dup2(fds[0], 3), 3);
    const int high = ::dup2(fds[1], 57);
    ASSERT_EQ(high, 57);
    ASSERT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
    // $$ stays the pid of the outer shell even inside the pipeline, so the folder that ls opens
    // for itself is not in the list.
    auto run = nod::runProgram(fresh(), "/bin/sh", {"-c", "ls /proc/$$/fd | tr '\\n' ' '"});
    ::close(3);
    ::close(57);
    if (saved3 >= 0) {
        ::dup2(saved3, 3);
        ::close(saved3);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.output, "0 1 2 ");
}

TEST(RunCmd, NeverRunsAProgramFromTheCurrentDirectory) {
    nodtest::ScopedTempDir s;
    auto marker = s.path() + "/ran";
    s.script("nodrella-probe-x", "touch " + marker);
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(::chdir(s.path().c_str()), 0);
    // Copied into a string, since the pointer from getenv may not outlive a change to PATH.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // An empty PATH entry traditionally means the current directory, so "" and "::" ask for it as
    // "." does.
    for (const char* path : {".", "", "relative:.", "::"}) {
        nodtest::ScopedEnv env;
        env.set("PATH", path);
        EXPECT_EQ(nod::runCmd(fresh(), "nodrella-probe-x", {}), "") << path;
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << path;
    }
    EXPECT_EQ(nod::runCmd(fresh(), "./nodrella-probe-x", {}), "");
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    ASSERT_EQ(::chdir(old), 0);
    // Found on an absolute PATH entry, it runs.
    {
        nodtest::ScopedEnv env;
        // The old PATH stays at the end because the script itself needs to find touch.
        env.set("PATH", s.path() + ":" + saved);
        // Empty although it ran, as the script prints nothing; the marker is the proof.
        EXPECT_EQ(nod::runCmd(fresh(), "nodrella-probe-x", {}), "");
        EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
    }
    EXPECT_EQ(nod::findProgram("nodrella-missing-program"), "");
}

TEST(TcpProbe, LoopbackListenerClosedPortAndEndedContext) {
    nodtest::Listener v4;
    ASSERT_TRUE(v4.ok());
    const int open = v4.port();
    EXPECT_TRUE(nod::tcpProbe(fresh(), "127.0.0.1", open, 700ms));
    // The IPv4-mapped IPv6 form must reach the same IPv4 listener.
    EXPECT_TRUE(nod::tcpProbe(fresh(), "::ffff:127.0.0.1", open, 700ms));
    v4.close();  // now nothing listens there
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(nod::tcpProbe(fresh(), "127.0.0.1", open, 700ms));
    // Under the 700 ms timeout, so the failure is a refusal and not a wait that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // refused at once

    nodtest::Listener v6(true);
    // Skipped where the machine offers no IPv6 loopback.
    if (v6.ok()) {
        EXPECT_TRUE(nod::tcpProbe(fresh(), "::1", v6.port(), 700ms));
    }

    nodtest::Listener other;
    auto ended = nod::Context::withCancel(nod::Context::background());
    ended->cancel();
    // A listener is there for this port, so the ended context is what makes the probe fail.
    EXPECT_FALSE(nod::tcpProbe(ended, "127.0.0.1", other.port(), 700ms));
    EXPECT_FALSE(nod::tcpProbe(fresh(), "not-an-address", 80, 700ms));
    // Past 65535: cut to 16 bits it would become port 4464, so it has to be refused as it stands.
    EXPECT_FALSE(nod::tcpProbe(fresh(), "127.0.0.1", 70000, 700ms));
}

}  // namespace
