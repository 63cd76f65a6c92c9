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

#include "base/pipe.h"
#include "base/process.h"
#include "base/spawn_posix.h"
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

// What posix_spawn is given: default signal handling (the program ignores
// SIGPIPE, its children must not inherit that), optionally a process group
// of the child's own so that a kill reaches its descendants, and the
// child's standard streams, which are all it gets of our descriptors (each
// of them is close-on-exec too). Every call is checked: a failure of any is
// the command's failure to start, and nothing is started.
class Spawn {
public:
    explicit Spawn(bool ownGroup) {
        attrMade_ = check(posix_spawnattr_init(&attr_));
        actionsMade_ = check(posix_spawn_file_actions_init(&actions_));
        if (!ok_) return;
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            check(posix_spawnattr_setpgroup(&attr_, 0));
        }
        check(posix_spawnattr_setsigdefault(&attr_, &all));
        check(posix_spawnattr_setsigmask(&attr_, &none));
        check(posix_spawnattr_setflags(&attr_, flags));
    }
    ~Spawn() {
        if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
        if (attrMade_) posix_spawnattr_destroy(&attr_);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void open(int fd, const char* path, int flags) {
        if (ok_) check(posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0));
    }
    void dup(int from, int to) {
        if (ok_) check(posix_spawn_file_actions_adddup2(&actions_, from, to));
    }
    // Starts the program with its standard streams and no other
    // descriptor; false when it did not start.
    bool start(pid_t& pid, const std::string& path, char* const* argv) {
        if (ok_) check(closeAllButStandardStreams(&actions_));
        return ok_ && posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv, environ) == 0;
    }

private:
    bool check(int rc) {
        ok_ = ok_ && rc == 0;
        return rc == 0;
    }
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool attrMade_ = false, actionsMade_ = false, ok_ = true;
};

}  // namespace

std::string findProgram(const std::string& name) {
    const char* p = std::getenv("PATH");
    return lookPathPosix(name, p ? p : "", isExecutableFile);
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
    std::string path = findProgram(program);
    if (path.empty()) return false;
    Spawn spawn(false);
    for (int fd = 0; fd <= 2; ++fd) spawn.open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    pid_t pid = 0;
    if (!spawn.start(pid, path, argv.data())) return false;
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

    pid_t pid = 0;
    bool started;
    {
        Spawn spawn(true);
        spawn.open(0, "/dev/null", O_RDONLY);
        spawn.dup(static_cast<int>(writeEnd.get()), 1);
        spawn.dup(static_cast<int>(writeEnd.get()), 2);
        std::vector<std::string> storage;
        auto argv = argvOf(program, args, storage);
        started = spawn.start(pid, path, argv.data());
    }
    writeEnd.close();
    if (!started) return out;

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
