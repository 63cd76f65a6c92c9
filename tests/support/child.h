// Runs the program as a child process for whole-program tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nodtest {

class Child {
public:
    // Starts `argv[0]` with the given extra environment ("NAME=value").
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Ends the child if it still runs: SIGTERM, then SIGKILL after 5 s.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // One line of standard output, without its line feed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything written to standard output or error so far, waiting up
    // to the time-out for the stream to end.
    std::string drainOut(std::chrono::milliseconds timeout);
    std::string drainErr(std::chrono::milliseconds timeout);
    // The exit status, or nothing if it has not ended within the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Asks the child to end (SIGTERM), so that it can end what it started,
    // and waits for it as wait() does.
    std::optional<int> terminate(std::chrono::milliseconds timeout);

private:
    static bool drain(int fd, std::string& into, std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
    std::optional<int> status_;
};

}  // namespace nodtest
