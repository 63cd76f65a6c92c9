// The whole program in network namespaces of its own: the audit end to end,
// and startup without a loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "../support/child.h"
#include "../support/http_client.h"
#include "../support/netns.h"
#include "../support/program.h"
#include "../support/test_service.h"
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

// Runs `fn` on a thread of its own inside the namespace, in the background.
std::thread insideInBackground(const Netns& ns, std::function<void()> fn) {
    return std::thread([&ns, fn = std::move(fn)] { ns.inside(fn); });
}

// Pipes bytes both ways between two sockets until either side ends.
void pipeBoth(int a, int b) {
    char buf[16384];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(p, 2, 20000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    }
}

// A TCP relay: every connection accepted on `listener` is piped to
// 127.0.0.1:`to`, in the namespace the listener belongs to. It serves
// `connections` of them, then ends.
void relay(int listener, unsigned short to, int connections) {
    for (int i = 0; i < connections; ++i) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pipeBoth(c, u);
        ::close(u);
        ::close(c);
    }
}

// A name server that answers the service host's A query with 127.0.0.1
// only after `delay` (its AAAA query at once, with no address).
void slowNameServer(int udp, std::chrono::milliseconds delay, std::atomic<bool>& stop) {
    std::vector<std::thread> answers;
    while (!stop) {
        pollfd p{udp, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        unsigned char q[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(udp, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 17) continue;
        std::size_t end = 12;  // past the question's name, type and class
        while (end < static_cast<std::size_t>(n) && q[end]) end += q[end] + 1;
        if (end + 5 > static_cast<std::size_t>(n)) continue;
        bool a = q[end + 1] == 0 && q[end + 2] == 1;
        std::string reply(reinterpret_cast<char*>(q), end + 5);
        reply[2] = static_cast<char>(0x81);  // an answer, recursion wanted
        reply[3] = static_cast<char>(0x80);  // recursion available, no error
        reply[6] = 0;
        reply[7] = a ? 1 : 0;
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (a) reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01", 16);
        answers.emplace_back([=, &stop] {
            for (auto waited = 0ms; a && waited < delay && !stop; waited += 50ms) std::this_thread::sleep_for(50ms);
            ::sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
        });
    }
    for (auto& t : answers) t.join();
}

// The TLS handshake's clock starts when the TCP connection stands: a name
// lookup that takes longer than the handshake's limit (7 s) does not count
// against it, and the speed test passes. The program as users run it, in a
// namespace whose name server answers after 7.5 s and whose trust store
// holds the test service's CA. (Linux only: the namespace's own resolver
// settings are those "ip netns exec" mounts.)
TEST_F(AuditNetns, ASlowNameLookupIsNotTheHandshakesTime) {
    Netns ns("nodr-slowdns-" + kPid);
    ASSERT_TRUE(ns.ok());
    isolateResolver(ns, "");
    ns.etc("resolv.conf", "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n");
    nodtest::TestService svc(nodtest::Protocols::http2AndHttp1, ns.name(), "127.0.0.1");
    ASSERT_TRUE(svc.ok());
    std::filesystem::create_directories("/etc/netns/" + ns.name() + "/ssl/certs");
    std::filesystem::copy_file(svc.caFile(), "/etc/netns/" + ns.name() + "/ssl/certs/ca-certificates.crt");
    int https = nodtest::listenInside(ns, "127.0.0.1", 443);
    int dns = nodtest::silentUdpInside(ns, "127.0.0.1", 53);
    ASSERT_GE(https, 0);
    ASSERT_GE(dns, 0);
    std::atomic<bool> stop{false};
    auto relaying = insideInBackground(ns, [&] { relay(https, svc.port(), 1); });
    auto naming = insideInBackground(ns, [&] { slowNameServer(dns, 7500ms, stop); });
    {
        ProgramIn prog(ns);
        ASSERT_EQ(prog.token().size(), 48u);
        auto t0 = std::chrono::steady_clock::now();
        nodtest::Reply r;
        ns.inside([&] {
            nodtest::Conn c(prog.port());
            if (c.send(nodtest::head("POST", "/api/speed", prog.port(), "X-Nodrella-Token: " + prog.token() + "\r\n")))
                r = c.read(60s);
        });
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_GE(took, 7500ms);
    }
    stop = true;
    ::shutdown(https, SHUT_RDWR);
    ::close(https);
    relaying.join();
    naming.join();
    ::close(dns);
}

// Nor does a TCP connection whose first SYNs go unanswered: the listener's
// queue is full until the client's retransmitted SYN comes through, after
// more than the handshake's limit; the handshake itself is quick. (Linux
// only: the full queue that drops SYNs is Linux's.)
TEST_F(AuditNetns, ASlowTcpConnectIsNotTheHandshakesTime) {
    nodtest::TestService svc;
    ASSERT_TRUE(svc.ok());
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(listener, 0), 0);  // a queue of one connection
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const unsigned short port = ntohs(a.sin_port);
    // The queue filled by a connection nobody takes: SYNs are dropped.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), len), 0);

    auto s = svc.settings();
    s.testEndpoint = "https://" + std::string(nod::kServiceHost) + ":" + std::to_string(port) + nod::kTestPath;
    s.client.resolve = {std::string(nod::kServiceHost) + ":" + std::to_string(port) + ":127.0.0.1"};
    s.client.limits.tls = 500ms;
    std::thread taker([&] {
        // Before the first retransmission of the client's SYN (at 1 s),
        // the queue empties; the relay takes that one.
        std::this_thread::sleep_for(600ms);
        ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        relay(listener, svc.port(), 1);
    });
    nod::HttpClient client(s.client);
    auto t0 = std::chrono::steady_clock::now();
    auto r = nod::speed(nod::Context::withTimeout(nod::Context::background(), 65s), s, nod::systemSpeedDeps(client));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.err.message(), "");
    EXPECT_GE(took, 900ms);
    ::shutdown(listener, SHUT_RDWR);
    taker.join();
    ::close(filler);
    ::close(listener);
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
