// The local TLS test service of the speed test (tests/service/server.mjs),
// with a CA made for the run.
#pragma once

#include <chrono>
#include <memory>
#include <vector>
#include <string>

#include "speed/speed.h"
#include "child.h"
#include "scoped.h"

namespace nodtest {

// Settings that send the speed test to address:port under the service host
// name, trusting `caFile`.
nod::SpeedSettings serviceSettings(unsigned short port, const std::string& address, const std::string& caFile);

class TestService {
public:
    // Starts the service on `host` (inside the network namespace `netns`
    // when one is named); HTTP/1.1 only when `http1` is set.
    explicit TestService(bool http1 = false, const std::string& netns = "",
                         const std::string& host = "127.0.0.1", const std::vector<std::string>& extraArgs = {});
    ~TestService();
    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    const std::string& dir() const { return dir_.path(); }
    std::string caFile() const { return dir_.path() + "/ca.pem"; }
    std::string otherCaFile() const { return dir_.path() + "/other-ca.pem"; }

    // Fault modes, as the JSON the service takes at /config.
    void configure(const std::string& json);
    void reset();
    std::string stats();  // JSON
    // A port on 127.0.0.1 that forwards each connection here after a delay.
    unsigned short delayingProxy(std::chrono::milliseconds delay);

    // Settings that send the speed test here.
    nod::SpeedSettings settings() const;

private:
    std::string control(const std::string& path, const std::string& body = "");
    ScopedTempDir dir_;
    std::unique_ptr<Child> child_;
    std::string host_;
    unsigned short port_ = 0, controlPort_ = 0;
};

}  // namespace nodtest
