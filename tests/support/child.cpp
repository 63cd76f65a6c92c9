/*
 * Starts a process with its stdout and stderr on pipes and gives timed access to what it prints
 * and how it ends. Reads from either pipe go through one helper that appends to a buffer, so
 * output that arrived before a timeout is kept for the next call. The exit status is stored once
 * the process is reaped, and later waits and signals consult it first.
 */
#include "child.h"

#include "deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <thread>

extern char** environ;

namespace nodtest {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int o[2], e[2];
    // Close-on-exec keeps these descriptors out of programs started elsewhere: a stray copy of a
    // write end would hold off the end of the stream. The dup2 copies on 1 and 2 do not carry the
    // flag.
    if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    std::vector<std::string> envStore;
    for (char** p = environ; *p; ++p) {
        std::string kv = *p;
        bool replaced = false;
        // The name is compared with its '=', so "PATH=/bin" replaces an inherited PATH but leaves
        // "PATHEXT=x" alone.
        for (const auto& x : env)
            if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) envStore.push_back(kv);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    // These pointers reach into the strings, so envStore must not change from here until the
    // spawn.
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    for (auto& s : argStore) args.push_back(s.data());
    args.push_back(nullptr);
    // No PATH search is done, so argv[0] has to be a path. The parent's write ends are closed
    // below; otherwise reads would never see the end of the stream.
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(o[1]);
    ::close(e[1]);
    out_ = o[0];
    err_ = e[0];
}

Child::~Child() {
    // Asked first, so that a script can stop what it started (a service it
    // runs in the background would outlive it otherwise); killed when it
    // has not ended within 5 s, or is stopped.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);
        if (!wait(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

namespace {
// Waits until the deadline for bytes on fd and appends them: their count, 0
// at the end of the stream, -1 on error or when the deadline passed.
long readWithin(int fd, std::string& into, const Deadline& deadline) {
    pollfd p{fd, POLLIN, 0};
    if (deadline.passed() || ::poll(&p, 1, static_cast<int>(deadline.left().count())) <= 0) return -1;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return static_cast<long>(n);
}
}  // namespace

// True only at the end of the stream, which needs every holder of the write end to be gone,
// background grandchildren included.
bool Child::drain(int fd, std::string& into, std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    for (long n; (n = readWithin(fd, into, deadline)) != -1;)
        if (n == 0) return true;
    return false;
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    for (;;) {
        auto nl = outBuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        // An unterminated last line is not returned, but stays in the buffer for drainOut.
        if (readWithin(out_, outBuf_, deadline) <= 0) return std::nullopt;
    }
}

std::string Child::drainOut(std::chrono::milliseconds timeout) {
    drain(out_, outBuf_, timeout);
    // Empties the buffer, whereas drainErr returns everything gathered so far on each call.
    return std::exchange(outBuf_, {});
}

std::string Child::drainErr(std::chrono::milliseconds timeout) {
    drain(err_, errBuf_, timeout);
    return errBuf_;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    Deadline deadline(timeout);
    for (;;) {
        int st = 0;
        pid_t w = ::waitpid(pid_, &st, WNOHANG);
        if (w == pid_) {
            // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // Checked after waitpid, so even a zero timeout notices a process that has already ended.
        if (deadline.passed()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> Child::terminate(std::chrono::milliseconds timeout) {
    // Once reaped, the pid may belong to another process, so it is no longer signalled.
    if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
    return wait(timeout);
}

}  // namespace nodtest
