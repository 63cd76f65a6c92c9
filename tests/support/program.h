// The whole program started as a process for a test: its banner read, its
// URL, port and token known, and requests to it sent from where it runs
// (inside a network namespace when it was started in one).
#pragma once

#include <chrono>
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

    Reply request(const std::string& method, const std::string& path, const std::string& extra = "");
    // A bodiless POST with the token header.
    Reply post(const std::string& path);
    // Uses the exit route, and waits for the process to end; its status.
    std::optional<int> exit();

private:
    ProgramOptions options_;
    std::unique_ptr<Child> child_;
    std::string banner_, url_, token_;
    unsigned short port_ = 0;
    std::chrono::steady_clock::time_point bannerAt_;
};

}  // namespace nodtest
