/*
 * Drives the running test service through small POSTs to its control port, and builds the
 * speed-test settings that point at its TLS port. The ports come from the constructor, so the
 * control calls only make sense once ok() is true.
 */
#include "test_service.h"

#include <regex>
#include <stdexcept>

#include "http_client.h"

namespace nodtest {

std::string protocolFlag(Protocols p) {
    switch (p) {
        case Protocols::http1Only: return "--http1";
        case Protocols::tls11Only: return "--tls11";
        // Both protocols are the default, so this case falls out to the empty text, which the
        // constructors take as no flag to pass.
        case Protocols::http2AndHttp1: break;
    }
    return "";
}

std::string TestService::control(const std::string& path, const std::string& body) {
    std::string req = "POST " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    return roundTrip(controlPort_, req).body;
}

void TestService::configure(const std::string& json) {
    // A fault mode the service cannot read would leave the last one in force.
    std::string reply = control("/config", json);
    // The reply is compared as whole text, so even an extra space counts as a refusal.
    if (reply != R"({"ok":true})") throw std::runtime_error("the test service refused the configuration: " + reply);
}
void TestService::reset() { control("/reset"); }
std::string TestService::stats() { return control("/stats"); }

unsigned short TestService::delayingProxy(std::chrono::milliseconds delay) {
    std::smatch m;
    // The match keeps iterators into this string, so it must be a named variable that outlives m.
    std::string reply = control("/proxy", "{\"delayMs\":" + std::to_string(delay.count()) + "}");
    if (!std::regex_search(reply, m, std::regex(R"("port":(\d+))"))) return 0;
    return static_cast<unsigned short>(std::stoi(m[1]));
}

nod::SpeedSettings serviceSettings(unsigned short port, const std::string& address, const std::string& caFile) {
    nod::SpeedSettings s;
    std::string host = nod::kServiceHost;
    s.testEndpoint = "https://" + host + ":" + std::to_string(port) + nod::kTestPath;
    // The entry reads host:port:address, and its port has to be the one in testEndpoint.
    s.client.resolve = {host + ":" + std::to_string(port) + ":" + address};
    s.client.caFile = caFile;
    return s;
}

nod::SpeedSettings TestService::settings() const { return serviceSettings(port_, host_, caFile_); }

}  // namespace nodtest
