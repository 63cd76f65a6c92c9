#include <nlohmann/json.hpp>

#include "base/win.h"
#include "http_client.h"
#include "test_service.h"

namespace nodtest {

// Under wine the service runs on the Linux side: the helper whose port
// %NODRELLA_SERVICE_HUB% names (tests/service/hub.mjs) makes its
// certificates, starts it and stops it again. Its files are reached
// through wine's drive Z:, the Linux root.
namespace {
nlohmann::json askHub(const std::string& path, const nlohmann::json& body) {
    std::string hub = nod::win::env(L"NODRELLA_SERVICE_HUB");
    if (hub.empty()) return {};
    std::string text = body.dump();
    std::string req = "POST " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n\r\n" + text;
    auto reply = roundTrip(static_cast<unsigned short>(std::stoi(hub)), req);
    return nlohmann::json::parse(reply.body, nullptr, false);
}
}  // namespace

struct TestService::Running {
    ~Running() {
        if (port) askHub("/stop", {{"port", port}});
    }
    unsigned short port = 0;
};

TestService::TestService(Protocols protocols, const std::string& /*netns: Linux only*/, const std::string& host)
    : running_(std::make_unique<Running>()), host_(host) {
    auto flag = protocolFlag(protocols);
    auto started = askHub("/start", {{"serviceHost", nod::kServiceHost},
                                     {"host", host_},
                                     {"args", flag.empty() ? nlohmann::json::array() : nlohmann::json::array({flag})}});
    if (!started.is_object() || !started.contains("port")) return;
    std::string dir = "Z:" + started["dir"].get<std::string>();
    dir_ = dir;
    caFile_ = dir + "/ca.pem";
    otherCaFile_ = dir + "/other-ca.pem";
    port_ = running_->port = started["port"].get<unsigned short>();
    controlPort_ = started["control"].get<unsigned short>();
}

TestService::~TestService() = default;

}  // namespace nodtest
