// The audit sequence and its verdicts, over stand-in probes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "audit/audit.h"

using namespace std::chrono_literals;

namespace {

using Clock = nod::Clock;

// Answers every probe from plain fields and records each call in order, so a test sets the fields,
// runs the audit and then reads both the verdicts and the steps taken. The probes capture this
// object by pointer, so it must stay alive and in place while they are in use.
struct Fake {
    std::optional<std::vector<std::string>> interfaces;
    std::string gateway, wifi;
    std::size_t resolved = 0;
    Clock::duration resolveTakes{};
    bool reach = false;
    std::set<std::int64_t> openPorts;
    std::vector<std::string> calls;
    // The audit's own clock, which stands still except while a name is resolved. Durations in the
    // verdicts are therefore exact and do not depend on the machine's speed.
    Clock::time_point now{};

    nod::AuditProbes probes() {
        return {
            [this] {
                calls.push_back("interfaces");
                return interfaces;
            },
            [this](const nod::Ctx&) {
                calls.push_back("gateway");
                return gateway;
            },
            [this](const nod::Ctx&) {
                calls.push_back("wifi");
                return wifi;
            },
            [this](const nod::Ctx& ctx, const std::string& host) {
                calls.push_back("resolve " + host);
                EXPECT_LE(ctx->deadline(), Clock::now() + 5s);
                // Moving the clock inside the probe makes the audit measure exactly resolveTakes.
                now += resolveTakes;
                return resolved;
            },
            [this](const nod::Ctx&, const std::string& host, std::int64_t port, std::chrono::milliseconds t) {
                calls.push_back("tcp " + host + " " + std::to_string(port) + " " + std::to_string(t.count()));
                return host == "1.1.1.1" ? reach : openPorts.count(port) > 0;
            },
            [this] { return now; },
        };
    }
};

// Level and label in one text let a single comparison cover the number of checks, their order,
// severity and wording.
std::vector<std::string> labels(const nod::Audit& a) {
    std::vector<std::string> out;
    for (const auto& c : a.Checks) out.push_back(c.Level + " " + c.Label);
    return out;
}

// Takes the fake by reference, because the caller reads its recorded calls after the audit has
// returned.
nod::Audit run(Fake& f) {
    nod::AuditTargets s;
    s.serviceHost = "test.tavrin.example";
    return nod::audit(nod::Context::withTimeout(nod::Context::background(), 65s), s, f.probes());
}

TEST(Audit, NothingFound) {
    Fake f;
    auto a = run(f);
    EXPECT_EQ(labels(a),
              (std::vector<std::string>{"warn Sin interfaz activa visible", "warn Resolución DNS fallida",
                                        "info Conectividad TCP no confirmada", "info Puerta de enlace no detectada",
                                        "info Seguridad Wi-Fi no comprobable"}));
    EXPECT_EQ(a.Checks[1].Detail, "No se pudo resolver test.tavrin.example en este momento.");
    EXPECT_EQ(a.Checks[1].Tip, "Revisa los DNS de tu dispositivo y la conexión a Internet.");
    EXPECT_TRUE(a.GatewayPorts.empty());
    EXPECT_EQ(a.Warnings.size(), 3u);
    EXPECT_EQ(a.Warnings[2],
              "Las contraseñas, credenciales y nombres de usuario no se solicitan ni se envían a Tavrin.");
    EXPECT_EQ(a.System, NODRELLA_EXPECTED_SYSTEM);  // set by the build for its system
    auto json = nod::toJson(a);
    // An interface list that was never obtained is written as null, while an empty port list stays
    // an empty array. The gateway and wifi keys are left out when their text is empty; the closing
    // quote in the search keeps "gateway_ports" from matching.
    EXPECT_NE(json.find(R"("interfaces":null,"checks")"), std::string::npos);
    EXPECT_NE(json.find(R"("gateway_ports":[])"), std::string::npos);
    EXPECT_EQ(json.find("\"gateway\""), std::string::npos);
    EXPECT_EQ(json.find("\"wifi\""), std::string::npos);
    // Steps in their order; nothing probed on the router.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"interfaces", "gateway", "wifi", "resolve test.tavrin.example",
                                                 "tcp 1.1.1.1 443 2500"}));
}

TEST(Audit, PrivateRouterWithTelnetOpen) {
    Fake f;
    f.interfaces = std::vector<std::string>{"eth0: 192.168.1.20"};
    f.gateway = "192.168.1.1";
    f.wifi = "ssid: Casa | authentication: WPA2-Personal | cipher: CCMP";
    f.resolved = 2;
    // Not a whole number of milliseconds on purpose: 12.7 ms must be reported as 12, not 13.
    f.resolveTakes = 12700us;
    f.reach = true;
    // An open Telnet port adds a warning of its own right after the gateway check, which makes six
    // checks here instead of the usual five.
    f.openPorts = {23};
    auto a = run(f);
    EXPECT_EQ(labels(a),
              (std::vector<std::string>{"ok Interfaz de red activa", "ok Resolución DNS", "ok Conectividad TCP",
                                        "ok Puerta de enlace local", "warn El router responde en Telnet/23",
                                        "ok Seguridad Wi-Fi declarada"}));
    EXPECT_EQ(a.Checks[1].Detail, "test.tavrin.example resuelto en 12 ms.");
    EXPECT_EQ(a.Checks[3].Detail, "Router detectado: 192.168.1.1");
    std::vector<std::string> ports;
    for (auto& p : a.GatewayPorts) ports.push_back(std::to_string(p.Port) + " " + p.Service + ": " + p.Status);
    EXPECT_EQ(ports, (std::vector<std::string>{"80 Administración web HTTP: Sin respuesta",
                                               "443 Administración HTTPS: Sin respuesta", "23 Telnet: Responde",
                                               "22 SSH: Sin respuesta", "8080 Web alternativo: Sin respuesta"}));
    // The last five calls are the router's ports, so they come after the Internet check, in the
    // same order as GatewayPorts and with 700 ms for each.
    std::vector<std::string> tail(f.calls.end() - 5, f.calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"tcp 192.168.1.1 80 700", "tcp 192.168.1.1 443 700", "tcp 192.168.1.1 23 700",
                                        "tcp 192.168.1.1 22 700", "tcp 192.168.1.1 8080 700"}));
}

TEST(Audit, WhichGatewaysAreProbed) {
    struct Case {
        const char* gw;
        bool probed;
    } cases[] = {{"172.31.255.254", true}, {"10.0.0.1", true},     {"fd12::1", true},  {"172.32.0.1", false},
                 {"100.64.0.1", false},    {"169.254.1.1", false}, {"8.8.8.8", false}, {"not an address", false}};
    for (const auto& c : cases) {
        Fake f;
        f.gateway = c.gw;
        auto a = run(f);
        EXPECT_EQ(a.GatewayPorts.size(), c.probed ? 5u : 0u) << c.gw;
        EXPECT_EQ(a.Checks[3].Label, c.probed ? "Puerta de enlace local" : "Router no examinado") << c.gw;
        // The count is five either way: a gateway that is not examined still gets its check, and
        // with no open ports in the fake no Telnet warning is added.
        EXPECT_EQ(a.Checks.size(), 5u) << c.gw;
    }
}

// The nanosecond pair sits on either side of the boundary: 999999 ns is still 0 ms and 1000000 ns
// is 1 ms. The final run checks that the audit's own text uses the same rounding, so 900 µs reads
// as 0 ms.
TEST(Audit, ResolutionTimeIsWholeMillisecondsRoundedDown) {
    EXPECT_EQ(nod::wholeMillis(900us), 0);
    EXPECT_EQ(nod::wholeMillis(12700us), 12);
    EXPECT_EQ(nod::wholeMillis(999999ns), 0);
    EXPECT_EQ(nod::wholeMillis(1000000ns), 1);
    Fake f;
    f.resolved = 1;
    f.resolveTakes = 900us;
    EXPECT_EQ(run(f).Checks[1].Detail, "test.tavrin.example resuelto en 0 ms.");
}

TEST(Audit, WifiClassification) {
    using V = nod::WifiVerdict;
    // The rows fix which sign wins when several appear. WPA2 beside WPA counts as declared, but
    // WEP anywhere in the text, even within the network name, outranks WPA3. Bare "WPA" with no
    // Personal or Enterprise stays unknown, and the Spanish key is accepted in capitals too.
    struct Case {
        std::string summary;
        V verdict;
    } cases[] = {
        {"authentication: WPA2-Personal | cipher: CCMP", V::declared},
        {"authentication: WPA-Personal | cipher: TKIP", V::oldMethod},
        {"authentication: Open | cipher: None", V::unknown},
        {"ssid: MiWEPcasa | authentication: WPA3-Personal", V::oldMethod},
        {"authentication: WPA-Personal | authentication: WPA2-Personal", V::declared},
        {"autenticación: WPA3-Personal", V::declared},
        {"AUTENTICACIÓN: WEP", V::oldMethod},
        {"authentication: WPA-Enterprise", V::oldMethod},
        {"authentication: WPA", V::unknown},
        {"", V::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::wifiVerdict(c.summary), c.verdict) << c.summary;
}

// Uses the real system probes with a context cancelled beforehand, so the network steps must come
// back empty-handed while the record keeps its five checks. The interface check's label is not
// compared, since that probe takes no context and its result depends on the machine.
TEST(Audit, EndedContextStillGivesACompleteRecord) {
    nod::AuditTargets s;
    auto ctx = nod::Context::withCancel(nod::Context::background());
    ctx->cancel();
    auto a = nod::audit(ctx, s, nod::systemProbes());
    EXPECT_EQ(a.Checks.size(), 5u);
    EXPECT_EQ(a.Checks[1].Label, "Resolución DNS fallida");
    EXPECT_EQ(a.Checks[2].Label, "Conectividad TCP no confirmada");
    EXPECT_EQ(a.Checks[3].Label, "Puerta de enlace no detectada");
    EXPECT_EQ(a.Warnings.size(), 3u);
}

}  // namespace
