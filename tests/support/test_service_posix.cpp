/*
 * Runs the service as a child process: certificates are made first, then the command line is put
 * together, and the child's first line of output gives the two ports. Any step that fails returns
 * early with port_ still 0, which is what makes ok() false.
 */
#include <cstdlib>
#include <regex>

#include "base/process.h"
#include "child.h"
#include "netns.h"
#include "scoped.h"
#include "test_service.h"

using namespace std::chrono_literals;

namespace nodtest {

struct TestService::Running {
    // Members are destroyed in reverse order, so the child goes before the folder that holds its
    // certificates.
    ScopedTempDir dir;
    std::unique_ptr<Child> child;
};

TestService::TestService(Protocols protocols, const std::string& netns, const std::string& host)
    : running_(std::make_unique<Running>()), host_(host) {
    const std::string dir = running_->dir.path();
    std::string script = std::string(NODRELLA_SOURCE_DIR) + "/tests/service/";
    if (std::system((script + "make-certs.sh " + dir + " " + nod::kServiceHost + " " + host_).c_str()) != 0) return;
    dir_ = dir;
    caFile_ = dir + "/ca.pem";
    otherCaFile_ = dir + "/other-ca.pem";
    std::string node = nod::findProgram("node");
    if (node.empty()) return;
    std::vector<std::string> argv;
    // Each wrapper runs whatever follows it, so the namespace command must come first, then
    // taskset, then node.
    if (!netns.empty()) argv = {ipTool(), "netns", "exec", netns};
    // Benchmarks keep the service on a processor of its own.
    if (const char* cpu = std::getenv("NODRELLA_SERVICE_CPU")) argv.insert(argv.end(), {"/usr/bin/taskset", "-c", cpu});
    for (const std::string& a : {node, script + "server.mjs", std::string("--cert"), dir + "/server.pem",
                                 std::string("--key"), dir + "/server.key", std::string("--host"), host_})
        argv.push_back(a);
    if (auto flag = protocolFlag(protocols); !flag.empty()) argv.push_back(flag);
    running_->child = std::make_unique<Child>(argv);
    auto line = running_->child->readLine(15s);
    std::smatch m;
    // "READY 40001 40002" gives port_ 40001 and controlPort_ 40002; anything else leaves both at
    // 0.
    if (line && std::regex_match(*line, m, std::regex(R"(READY (\d+) (\d+))"))) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        controlPort_ = static_cast<unsigned short>(std::stoi(m[2]));
    }
}

// Defaulted here because unique_ptr needs the complete Running type to delete it.
TestService::~TestService() = default;

}  // namespace nodtest
