// The program's fixed targets and limits. The shipped program uses the
// defaults, which are the build's constants; tests construct other values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#ifndef NODRELLA_SERVICE_HOST
#error "NODRELLA_SERVICE_HOST is set by the build"
#endif

namespace nod {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kServiceHost = NODRELLA_SERVICE_HOST;
inline constexpr const char* kTestPath = "/functions/tavrin-network-test";

struct Settings {
    // Local service.
    std::chrono::milliseconds browserDelay{350};
    std::chrono::milliseconds exitDelay{250};
    std::chrono::milliseconds jobDeadline{65000};

    // Audit targets.
    std::string serviceHost = kServiceHost;
    std::string reachHost = "1.1.1.1";
    std::int64_t reachPort = 443;

    // Speed test: the base URL of every request.
    std::string testEndpoint = std::string("https://") + kServiceHost + kTestPath;
    // Test hooks for the HTTPS client, empty in the shipped program: a CA
    // file used in place of the system trust store, and "host:port:address"
    // entries that pin a name to an address.
    std::string caFile;
    std::vector<std::string> resolve;
};

}  // namespace nod
