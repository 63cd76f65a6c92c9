#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/process.h"
#include "base/wake.h"

extern char** environ;

namespace nod {

namespace {

bool isExecutableFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args,
                          std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Common spawn attributes: default signal handling (the program ignores
// SIGPIPE, its children must not inherit that) and, optionally, a process
// group of the child's own so that a kill reaches its descendants.
struct SpawnAttr {
    posix_spawnattr_t attr;
    explicit SpawnAttr(bool ownGroup) {
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        }
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, flags);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// A pipe whose two ends close themselves; only the read end stays in this
// process once the child has its copy of the write end.
bool makePipe(File& readEnd, File& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;  // pipe2 is POSIX since 2024
    readEnd = File(p[0]);
    writeEnd = File(p[1]);
    return true;
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* p = std::getenv("PATH");
    return lookPathPosix(name, p ? p : "", isExecutableFile);
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
    std::string path = findProgram(program);
    if (path.empty()) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    SpawnAttr attr(false);
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // Not waited for; a thread of its own only reaps it when it ends.
    try {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}

RunOutput runProgram(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args,
                     std::size_t keep) {
    RunOutput out;
    if (ctx->done()) return out;
    std::string path = findProgram(program);
    if (path.empty()) return out;

    File readEnd, writeEnd;
    if (!makePipe(readEnd, writeEnd)) return out;
    Wake wake(ctx);
    if (!wake.ok()) return out;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, static_cast<int>(writeEnd.get()), 1);
    posix_spawn_file_actions_adddup2(&fa, static_cast<int>(writeEnd.get()), 2);
    SpawnAttr attr(true);
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    writeEnd.close();
    if (rc != 0) return out;

    bool killed = false, readError = false, eof = false;
    char buf[16384];
    while (!eof) {
        auto w = wake.wait(readEnd.get(), Ready::read);
        if (w == Waited::woken || w == Waited::timedOut) {
            killed = true;
            break;
        }
        if (w == Waited::failed) {
            readError = true;
            break;
        }
        ssize_t n = ::read(static_cast<int>(readEnd.get()), buf, sizeof buf);
        if (n > 0) {
            std::size_t room = keep - std::min(keep, out.output.size());
            out.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            eof = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            readError = true;
            break;
        }
    }
    int status = 0;
    pid_t w = 0;
    if (!killed && !readError) {
        // The output has ended; the program may still run a moment longer.
        for (;;) {
            w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR)) break;
            if (ctx->waitFor(std::chrono::milliseconds(2))) {
                killed = true;
                break;
            }
        }
    }
    if (killed || readError) {
        ::kill(-pid, SIGKILL);
        while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // The output is complete and the program ended by itself with status 0.
    out.ok = !killed && !readError && w == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!out.ok) out.output.clear();
    return out;
}

}  // namespace nod
