// The whole program started as a process for a test: its banner read, its
// URL, port and token known, and requests to it sent from where it runs.
// A copy of the program hands over to another of the same user in the same
// network namespace, so each runs in a namespace: the one it is given, or
// else one of its own (where namespaces can be made).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "http_client.h"
#include "netns.h"

namespace nodtest {

struct ProgramOptions {
    std::vector<std::string> env{};      // extra "NAME=value" entries
    const Netns* netns = nullptr;        // started with "ip netns exec" in it
    std::vector<std::string> wrapper{};  // a command it runs under (prlimit ...)
    std::string binary{};                // NODRELLA_BIN when empty
};

class Program {
public:
    explicit Program(ProgramOptions options = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Child& child() { return *child_; }
    // Empty, and 0, when no banner with a local URL came within 10 s.
    const std::string& banner() const { return banner_; }
    const std::string& url() const { return url_; }
    unsigned short port() const { return port_; }
    std::chrono::steady_clock::time_point bannerAt() const { return bannerAt_; }
    // The session token from the page (fetched once).
    const std::string& token();

    // Runs fn where the program runs (inside its namespace).
    void inside(const std::function<void()>& fn) const;

    Reply request(const std::string& method, const std::string& path, const std::string& extra = "");
    // A bodiless POST with the token header.
    Reply post(const std::string& path);
    // Uses the exit route, and waits for the process to end; its status.
    std::optional<int> exit();

private:
    ProgramOptions options_;
    std::unique_ptr<Netns> own_;
    const Netns* netns_ = nullptr;
    std::unique_ptr<Child> child_;
    std::string banner_, url_, token_;
    unsigned short port_ = 0;
    std::chrono::steady_clock::time_point bannerAt_;
};

}  // namespace nodtest
