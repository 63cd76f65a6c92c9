#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "base/process.h"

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

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

std::string findProgram(const std::string& name, const std::string& searchPath) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        // Only an absolute path is taken as it is; a relative one would
        // depend on the current directory.
        return name.front() == '/' && isExecutableFile(name) ? name : std::string();
    }
    std::size_t i = 0;
    while (i <= searchPath.size()) {
        auto j = searchPath.find(':', i);
        if (j == std::string::npos) j = searchPath.size();
        std::string dir = searchPath.substr(i, j - i);
        i = j + 1;
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

std::string findProgram(const std::string& name) {
    const char* p = std::getenv("PATH");
    return findProgram(name, p ? p : "");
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

RunOutput runProgram(const Ctx& ctx, const std::string& program,
                     const std::vector<std::string>& args, std::size_t keep) {
    RunOutput out;
    if (ctx->done()) return out;
    std::string path = findProgram(program);
    if (path.empty()) return out;

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return out;
    Fd readEnd(p[0]), writeEnd(p[1]);
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.fd < 0) return out;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, writeEnd.fd, 2);
    SpawnAttr attr(true);
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr.attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    if (rc != 0) return out;

    auto hook = ctx->onCancel([fd = wake.fd] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });

    bool killed = false, readError = false, eof = false;
    char buf[16384];
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx->remaining());
        if (ctx->done()) {
            killed = true;
            break;
        }
        pollfd fds[2] = {{readEnd.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        // Round up so that the wait does not end a hair before the deadline.
        int ms = left.count() >= INT32_MAX ? -1 : static_cast<int>(left.count()) + 1;
        int r = ::poll(fds, 2, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            readError = true;
            break;
        }
        if (fds[1].revents) {
            killed = true;
            break;
        }
        if (fds[0].revents) {
            ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
            if (n > 0) {
                std::size_t room = keep - std::min(keep, out.output.size());
                out.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
            }
            else if (n == 0) eof = true;
            else if (errno != EINTR && errno != EAGAIN) {
                readError = true;
                break;
            }
        }
    }
    hook.release();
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
