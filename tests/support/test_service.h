// The local TLS test service of the speed test (tests/service/server.mjs),
// with a CA made for the run. On Linux the test starts it itself; under
// wine a helper on the Linux side (tests/service/hub.mjs) starts it on the
// test's behalf (test_service_posix.cpp, test_service_win.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "speed/speed.h"

namespace nodtest {

// Settings that send the speed test to address:port under the service host
// name, trusting `caFile`.
nod::SpeedSettings serviceSettings(unsigned short port, const std::string& address, const std::string& caFile);

enum class Protocols {
    http2AndHttp1,  // offered by ALPN, HTTP/2 first
    http1Only,
    tls11Only,  // HTTP/1.1 over TLS 1.1 at most
};

class TestService {
public:
    // Starts the service on `host`, inside the network namespace `netns`
    // when one is named (Linux).
    explicit TestService(Protocols protocols = Protocols::http2AndHttp1, const std::string& netns = "",
                         const std::string& host = "127.0.0.1");
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    // The folder that holds the service's certificates.
    const std::string& dir() const { return dir_; }
    // The CA that signed the service's certificate, and one that signed
    // nothing here, as paths this program can open.
    const std::string& caFile() const { return caFile_; }
    const std::string& otherCaFile() const { return otherCaFile_; }

    // Fault modes, as the JSON the service takes at /config.
    void configure(const std::string& json);
    void reset();
    std::string stats();  // JSON
    // A port on 127.0.0.1 that forwards each connection here after a delay.
    unsigned short delayingProxy(std::chrono::milliseconds delay);

    // Settings that send the speed test here.
    nod::SpeedSettings settings() const;

    struct Running;  // the service's process, per system

private:
    std::string control(const std::string& path, const std::string& body = "");
    std::unique_ptr<Running> running_;
    std::string host_, dir_, caFile_, otherCaFile_;
    unsigned short port_ = 0, controlPort_ = 0;
};

// The service's command-line flags for these options.
std::string protocolFlag(Protocols p);

}  // namespace nodtest
