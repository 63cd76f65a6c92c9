#include "test_service.h"

#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "base/process.h"
#include "http_client.h"
#include "netns.h"

using namespace std::chrono_literals;

namespace nodtest {

TestService::TestService(bool http1, const std::string& netns, const std::string& host,
                         const std::vector<std::string>& extraArgs)
    : host_(host) {
    std::string script = std::string(NODRELLA_SOURCE_DIR) + "/tests/service/";
    if (std::system((script + "make-certs.sh " + dir_.path() + " " + nod::kServiceHost + " " + host).c_str()) != 0)
        return;
    std::string node = nod::findProgram("node");
    if (node.empty()) return;
    std::vector<std::string> argv;
    if (!netns.empty()) argv = {ipTool(), "netns", "exec", netns};
    // Benchmarks keep the service on a processor of its own.
    if (const char* cpu = std::getenv("NODRELLA_SERVICE_CPU")) argv.insert(argv.end(), {"/usr/bin/taskset", "-c", cpu});
    for (const std::string& a : std::vector<std::string>{node, script + "server.mjs", "--cert", dir_.path() + "/server.pem",
                                                          "--key", dir_.path() + "/server.key", "--host", host})
        argv.push_back(a);
    if (http1) argv.push_back("--http1");
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    child_ = std::make_unique<Child>(argv);
    auto line = child_->readLine(15s);
    std::smatch m;
    if (line && std::regex_match(*line, m, std::regex(R"(READY (\d+) (\d+))"))) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        controlPort_ = static_cast<unsigned short>(std::stoi(m[2]));
    }
}

TestService::~TestService() {
    child_.reset();
}

std::string TestService::control(const std::string& path, const std::string& body) {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return roundTrip(controlPort_, req).body;
}

void TestService::configure(const std::string& json) { control("/config", json); }
void TestService::reset() { control("/reset"); }
std::string TestService::stats() { return control("/stats"); }

unsigned short TestService::delayingProxy(std::chrono::milliseconds delay) {
    std::smatch m;
    std::string reply = control("/proxy", "{\"delayMs\":" + std::to_string(delay.count()) + "}");
    if (!std::regex_search(reply, m, std::regex(R"("port":(\d+))"))) return 0;
    return static_cast<unsigned short>(std::stoi(m[1]));
}

nod::SpeedSettings serviceSettings(unsigned short port, const std::string& address, const std::string& caFile) {
    nod::SpeedSettings s;
    std::string host = nod::kServiceHost;
    s.testEndpoint = "https://" + host + ":" + std::to_string(port) + nod::kTestPath;
    s.client.resolve = {host + ":" + std::to_string(port) + ":" + address};
    s.client.caFile = caFile;
    return s;
}

nod::SpeedSettings TestService::settings() const { return serviceSettings(port_, host_, caFile()); }

}  // namespace nodtest
