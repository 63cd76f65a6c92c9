// The whole program in network namespaces of its own: the audit end to end,
// and startup without a loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "../support/child.h"
#include "../support/http_client.h"
#include "../support/netns.h"
#include "../support/program.h"
#include "speed/speed.h"

using namespace std::chrono_literals;
using nodtest::Netns;

namespace {

const std::string kPid = std::to_string(::getpid());

using nodtest::isolateResolver;

// The program started inside the namespace; it leaves by its exit route.
struct ProgramIn : nodtest::Program {
    explicit ProgramIn(const Netns& n) : Program({{"PATH=/usr/bin:/bin"}, &n}) {}
    ~ProgramIn() { exit(); }
    nlohmann::json auditRecord() {
        auto r = post("/api/audit");
        EXPECT_EQ(r.status, 200);
        return nlohmann::json::parse(r.body, nullptr, false);
    }
};

std::vector<std::string> labels(const nlohmann::json& a) {
    std::vector<std::string> out;
    for (const auto& c : a["checks"])
        out.push_back(c["level"].get<std::string>() + " " + c["label"].get<std::string>());
    return out;
}

class AuditNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nodtest::netnsAvailable()) GTEST_SKIP() << "needs root and network namespaces";
    }
};

TEST_F(AuditNetns, LoopbackOnly) {
    Netns ns("nodr-lo-" + kPid);
    ASSERT_TRUE(ns.ok());
    isolateResolver(ns, "");
    ProgramIn prog(ns);
    ASSERT_EQ(prog.token().size(), 48u);
    auto a = prog.auditRecord();
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(labels(a),
              (std::vector<std::string>{"warn Sin interfaz activa visible", "warn Resolución DNS fallida",
                                        "info Conectividad TCP no confirmada", "info Puerta de enlace no detectada",
                                        "info Seguridad Wi-Fi no comprobable"}));
    EXPECT_TRUE(a["interfaces"].is_null());
    EXPECT_EQ(a["gateway_ports"], nlohmann::json::array());
    EXPECT_FALSE(a.contains("gateway"));
    EXPECT_FALSE(a.contains("wifi"));
    EXPECT_EQ(a["system"], "linux / amd64");
    EXPECT_EQ(a["warnings"].size(), 3u);
    EXPECT_TRUE(std::regex_match(a["generated"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
}

TEST_F(AuditNetns, PrivateRouterAnsweringOnTelnetOnly) {
    Netns host("nodr-h-" + kPid), router("nodr-r-" + kPid);
    ASSERT_TRUE(host.ok() && router.ok());
    ASSERT_TRUE(nodtest::link(host, "nvh" + kPid, "10.203.0.2/24", router, "nvr" + kPid, "10.203.0.1/24"));
    ASSERT_TRUE(host.ip("route add default via 10.203.0.1"));
    isolateResolver(host, "10.203.0.1 " + std::string(nod::kServiceHost) + "\n");

    // The router's only open port: 23.
    int lfd = nodtest::listenInside(router, "10.203.0.1", 23);
    ASSERT_GE(lfd, 0);

    ProgramIn prog(host);
    ASSERT_EQ(prog.token().size(), 48u);
    auto a = prog.auditRecord();
    ::close(lfd);
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(labels(a), (std::vector<std::string>{"ok Interfaz de red activa", "ok Resolución DNS",
                                                   "info Conectividad TCP no confirmada", "ok Puerta de enlace local",
                                                   "warn El router responde en Telnet/23",
                                                   "info Seguridad Wi-Fi no comprobable"}));
    EXPECT_EQ(a["interfaces"], nlohmann::json::array({"nvh" + kPid + ": 10.203.0.2"}));
    EXPECT_EQ(a["gateway"], "10.203.0.1");
    EXPECT_EQ(a["checks"][3]["detail"], "Router detectado: 10.203.0.1");
    EXPECT_TRUE(std::regex_match(a["checks"][1]["detail"].get<std::string>(),
                                 std::regex(std::string(nod::kServiceHost) + R"( resuelto en \d+ ms\.)")));
    std::vector<std::string> ports;
    for (const auto& p : a["gateway_ports"])
        ports.push_back(std::to_string(p["port"].get<int>()) + " " + p["status"].get<std::string>());
    EXPECT_EQ(ports, (std::vector<std::string>{"80 Sin respuesta", "443 Sin respuesta", "23 Responde",
                                               "22 Sin respuesta", "8080 Sin respuesta"}));
}

TEST_F(AuditNetns, NoLoopbackInterfaceEndsWithStatus1) {
    Netns ns("nodr-nolo-" + kPid);
    ASSERT_TRUE(ns.ok());
    // No loopback address at all.
    ASSERT_TRUE(ns.ip("link set lo down") && ns.ip("addr flush dev lo"));
    nodtest::Child child({nodtest::ipTool(), "netns", "exec", ns.name(), NODRELLA_BIN});
    EXPECT_EQ(child.wait(10s), 1);
    EXPECT_EQ(child.drainOut(1s), "");
    auto err = child.drainErr(1s);
    EXPECT_TRUE(
        std::regex_match(err,
                         std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d No se puede abrir la interfaz local: .+\n)")))
        << err;
}

}  // namespace

namespace {

TEST_F(AuditNetns, SpeedTestNameNotResolved) {
    // Inside a namespace with nothing but loopback, the name lookup of the
    // service host fails without reaching any server.
    Netns ns("nodr-dns-" + kPid);
    ASSERT_TRUE(ns.ok());
    nod::SpeedSettings s;
    nod::SpeedResult r;
    ns.inside([&] {
        nod::HttpClient client(s.client);
        r = nod::speed(nod::Context::withTimeout(nod::Context::background(), 65s), s, nod::systemSpeedDeps(client));
    });
    EXPECT_EQ(r.err.message(), "sin conexión con el servidor de prueba: no se pudo resolver el nombre del servidor");
}

TEST_F(AuditNetns, ClosedPageFreesTheRunnerWhileTheNameLookupHangs) {
    // The namespace's name server receives and never answers, so the speed
    // test's lookup of the service host hangs in the system's resolver.
    Netns ns("nodr-dnsq-" + kPid);
    ASSERT_TRUE(ns.ok());
    isolateResolver(ns, "");
    int dns = nodtest::silentUdpInside(ns, "127.0.0.1", 53);
    ASSERT_GE(dns, 0);
    ProgramIn prog(ns);
    ASSERT_EQ(prog.token().size(), 48u);
    const std::string speed = nodtest::head("POST", "/api/speed", prog.port(),
                                            "X-Nodrella-Token: " + prog.token() + "\r\n");
    const std::string audit = nodtest::head("POST", "/api/audit", prog.port(),
                                            "X-Nodrella-Token: " + prog.token() + "\r\n");
    std::unique_ptr<nodtest::Conn> page;
    ns.inside([&] { page = std::make_unique<nodtest::Conn>(prog.port()); });
    ASSERT_TRUE(page->send(speed));
    std::this_thread::sleep_for(300ms);
    page->close();  // the tab is closed
    auto closedAt = std::chrono::steady_clock::now();
    // The runner admits a new diagnostic as soon as the speed test has let
    // go: a request that gets no 429 at once was admitted.
    std::optional<std::chrono::steady_clock::duration> freedAfter;
    while (!freedAfter && std::chrono::steady_clock::now() - closedAt < 5s) {
        std::unique_ptr<nodtest::Conn> probe;
        ns.inside([&] { probe = std::make_unique<nodtest::Conn>(prog.port()); });
        probe->send(audit);
        auto r = probe->read(150ms);
        if (r.status != 429) freedAfter = std::chrono::steady_clock::now() - closedAt;
        probe->close();
        std::this_thread::sleep_for(20ms);
    }
    ::close(dns);
    ASSERT_TRUE(freedAfter);
    EXPECT_LT(*freedAfter, 500ms);
}

}  // namespace
