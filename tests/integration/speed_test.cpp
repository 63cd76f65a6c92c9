// The HTTPS client and the speed test against the local test service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "../support/descriptors.h"
#include "../support/http_client.h"
#include "../support/scoped.h"
#include "../support/test_service.h"
#include "speed/speed.h"

using namespace std::chrono_literals;
using nlohmann::json;
using nodtest::Protocols;

namespace {

// OpenSSL reads its configuration once, when it starts: before main, TLS 1.0
// and 1.1 are let through for the whole run, so that only the client's own
// floor refuses them (Schannel, on Windows, reads no such file).
const bool oldTlsAllowed = [] {
    nodtest::putEnv("OPENSSL_CONF", std::string(NODRELLA_SOURCE_DIR) + "/tests/fixtures/openssl-old-tls.cnf");
    return true;
}();

nod::Ctx job(std::chrono::milliseconds d = 65s) { return nod::Context::withTimeout(nod::Context::background(), d); }

class Speed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        both = new nodtest::TestService();
        http1 = new nodtest::TestService(Protocols::http1Only);
    }
    static void TearDownTestSuite() {
        delete both;
        delete http1;
    }
    void SetUp() override {
        ASSERT_TRUE(both->ok() && http1->ok()) << "the test service did not start";
        both->reset();
        http1->reset();
    }

    nod::SpeedResult run(nodtest::TestService& svc, nod::HttpClient& client, const nod::Ctx& ctx = job()) {
        return nod::speed(ctx, svc.settings(), nod::systemSpeedDeps(client));
    }

    static nodtest::TestService* both;
    static nodtest::TestService* http1;
};
nodtest::TestService* Speed::both = nullptr;
nodtest::TestService* Speed::http1 = nullptr;

void expectRequestForms(const json& requests, const std::string& version) {
    ASSERT_EQ(requests.size(), 11u);
    std::vector<std::string> modes;
    std::int64_t lastN = 0;
    for (const auto& r : requests) {
        std::string url = r["url"];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            url, m, std::regex(R"(/functions/tavrin-network-test\?mode=(ping|download&bytes=\d+|upload)&n=(\d+))")))
            << url;
        std::int64_t n = std::stoll(m[2]);
        EXPECT_GT(n, lastN);
        lastN = n;
        modes.push_back(m[1]);
        const auto& h = r["headers"];
        EXPECT_EQ(r["httpVersion"], version);
        EXPECT_EQ(h["cache-control"], "no-store");
        EXPECT_FALSE(h.contains("accept-encoding"));
        EXPECT_FALSE(h.contains("cookie"));
        EXPECT_FALSE(h.contains("expect"));
        if (r["method"] == "POST") {
            EXPECT_EQ(h["content-type"], "application/octet-stream");
            EXPECT_EQ(h["content-length"], std::to_string(r["bodyBytes"].get<long long>()));
            EXPECT_FALSE(h.contains("transfer-encoding"));
        } else {
            EXPECT_EQ(r["method"], "GET");
            EXPECT_FALSE(h.contains("content-type"));
        }
    }
    EXPECT_EQ(modes,
              (std::vector<std::string>{"ping", "ping", "ping", "ping", "ping", "ping", "download&bytes=1048576",
                                        "download&bytes=8388608", "download&bytes=8388608", "upload", "upload"}));
    EXPECT_EQ(requests[9]["bodyBytes"], 2097152);
    EXPECT_EQ(requests[10]["bodyBytes"], 3145728);
}

TEST_F(Speed, CompleteRunOverHttp2OnOneConnection) {
    nod::HttpClient client(both->settings().client);
    auto r = run(*both, client);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_GT(r.record.DownloadMbps, 0);
    EXPECT_GT(r.record.UploadMbps, 0);
    EXPECT_GT(r.record.HttpLatencyMs + r.record.HttpVariationMs, -1);
    EXPECT_EQ(r.record.Endpoint, std::string(nod::kServiceHost) + " (HTTP)");
    EXPECT_EQ(r.record.Warning, nod::kSpeedWarning);
    EXPECT_EQ(std::string(nod::kSpeedWarning).size(), 179u);
    auto stats = json::parse(both->stats());
    expectRequestForms(stats["requests"], "2.0");
    EXPECT_EQ(stats["connections"], 1);
    // A second test within the idle time reuses that connection.
    ASSERT_FALSE(run(*both, client).err);
    EXPECT_EQ(json::parse(both->stats())["connections"], 1);
}

TEST_F(Speed, IdleConnectionsAreClosedOnTime) {
    auto cfg = both->settings().client;
    cfg.limits.idle = 1s;
    nod::HttpClient client(cfg);
    const int before = nodtest::openDescriptors();
    for (int i = 0; i < 2; ++i) {
        auto [res, err] = client.request(job(), "GET", both->settings().testEndpoint + "?mode=ping&n=1");
        ASSERT_FALSE(err) << err.message();
        res.read(10000);
    }  // both closed; the second reused the first one's connection
    auto stats = json::parse(both->stats());
    EXPECT_EQ(stats["connections"], 1);
    EXPECT_EQ(stats["closed"], 0);
    // The connection and the multi handle kept for the next request (its
    // socket pair) are held meanwhile, and let go with the idle connection.
    // (Under wine the process's handle count is not told: -1.)
    const bool counted = before >= 0;
    if (counted) {
        EXPECT_GE(nodtest::openDescriptors(), before + 3);
    }
    std::this_thread::sleep_for(2500ms);  // no request meanwhile
    EXPECT_EQ(json::parse(both->stats())["closed"], 1);
    if (counted) {
        EXPECT_EQ(nodtest::openDescriptors(), before);
    }
    // The client goes on with a new connection.
    auto [res, err] = client.request(job(), "GET", both->settings().testEndpoint + "?mode=ping&n=2");
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(json::parse(both->stats())["connections"], 2);
}

TEST_F(Speed, AtMostFourIdleConnections) {
    nod::HttpClient client(http1->settings().client);
    http1->configure(R"({"download":{"stallMs":300}})");  // bodies that take a moment
    std::vector<nod::HttpResponse> open;
    for (int i = 0; i < 5; ++i) {  // five at once: five HTTP/1.1 connections
        auto [res, err] = client.request(job(), "GET",
                                         http1->settings().testEndpoint + "?mode=download&bytes=4096&n=1");
        ASSERT_FALSE(err) << err.message();
        open.push_back(std::move(res));
    }
    for (auto& r : open) EXPECT_EQ(r.read(4097).count, 4096);
    open.clear();  // all five idle now: one too many
    std::this_thread::sleep_for(300ms);
    auto stats = json::parse(http1->stats());
    EXPECT_EQ(stats["connections"], 5);
    EXPECT_EQ(stats["closed"], 1);
}

TEST_F(Speed, Http11WhenTheServiceDoesNotOfferHttp2) {
    nod::HttpClient client(http1->settings().client);
    auto r = run(*http1, client);
    // Bodies that flow are read without the transfer loop ever waiting out
    // its cap.
    EXPECT_EQ(client.capWaits(), 0);
    ASSERT_FALSE(r.err) << r.err.message();
    auto stats = json::parse(http1->stats());
    expectRequestForms(stats["requests"], "1.1");
    EXPECT_EQ(stats["connections"], 1);
}

TEST_F(Speed, ProxyInTheEnvironmentIsIgnored) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    nod::SpeedResult r;
    {
        nodtest::ScopedEnv env;
        for (const char* n : names) env.set(n, "http://127.0.0.1:9");
        nod::HttpClient client(both->settings().client);
        r = run(*both, client);
    }
    ASSERT_FALSE(r.err) << r.err.message();
}

TEST_F(Speed, FailuresEndTheTestWithTheirMessage) {
    struct Case {
        const char* name;
        std::string config;
        std::string message;  // a regular expression
    } cases[] = {
        {"warm-up ping status", R"({"ping":{"status":503}})", R"(el servidor de pruebas no responde \(503\))"},
        {"download status", R"({"download":{"status":404}})", R"(servidor de descarga: HTTP 404)"},
        {"download one byte long", R"({"download":{"lengthDelta":1}})",
         "la respuesta de descarga no tiene el tamaño esperado"},
        {"download one byte short", R"({"download":{"lengthDelta":-1}})",
         "la respuesta de descarga no tiene el tamaño esperado"},
        {"download compressed", R"({"download":{"gzip":true}})",
         "la respuesta de descarga no tiene el tamaño esperado"},
        {"upload status with text", R"({"upload":{"status":413}})",
         R"(servidor de subida HTTP 413: Carga demasiado grande)"},
        {"ack one byte short", R"({"upload":{"ackBody":"{\"ok\":true,\"bytes\":2097151}"}})", "subida no verificada"},
        {"ack not ok", R"({"upload":{"ackBody":"{\"ok\":false,\"bytes\":{bytes}}"}})", "subida no verificada"},
        {"ack bytes as text", R"({"upload":{"ackBody":"{\"ok\":true,\"bytes\":\"{bytes}\"}"}})",
         "subida no verificada"},
        {"ack bytes with a fraction", R"({"upload":{"ackBody":"{\"ok\":true,\"bytes\":{bytes}.0}"}})",
         "subida no verificada"},
        {"ack ok as text", R"({"upload":{"ackBody":"{\"ok\":\"true\",\"bytes\":{bytes}}"}})", "subida no verificada"},
        {"ack without bytes", R"({"upload":{"ackBody":"{\"ok\":true}"}})", "subida no verificada"},
        {"ack cut at 2048 bytes",
         R"({"upload":{"ackBody":"{\"ok\":true,\"bytes\":{bytes},\"pad\":\")" + std::string(3000, 'x') + R"(\"}"}})",
         "subida no verificada"},
        {"empty ack", R"({"upload":{"ackBody":""}})", "subida no verificada"},
    };
    nod::HttpClient client(both->settings().client);
    for (const auto& c : cases) {
        both->configure(c.config);
        auto r = run(*both, client);
        ASSERT_TRUE(r.err) << c.name;
        EXPECT_TRUE(std::regex_match(r.err.message(), std::regex(c.message))) << c.name << ": " << r.err.message();
        EXPECT_EQ(r.record.DownloadMbps, 0) << c.name;  // no partial figures
    }
}

TEST_F(Speed, AcknowledgementsThatVerify) {
    nod::HttpClient client(both->settings().client);
    for (std::string ack :
         std::vector<std::string>{R"({"OK":true,"BYTES":{bytes}})", R"(  {"bytes":{bytes},"ok":true,"note":"x"}  )",
                                  R"({"ok":true,"bytes":{bytes},"pad":")" + std::string(1900, 'x') + R"("})"}) {
        json cfg = {{"upload", {{"ackBody", ack}}}};
        both->configure(cfg.dump());
        auto r = run(*both, client);
        EXPECT_FALSE(r.err) << ack.substr(0, 40) << ": " << r.err.message();
    }
    // A large ping body is fine: only its first 10000 bytes are read.
    both->configure(R"({"ping":{"bodyBytes":5000000}})");
    auto r = run(*both, client);
    EXPECT_FALSE(r.err) << r.err.message();
}

// The failure message of one speed test with these settings and limits.
std::string failureOf(const nod::SpeedSettings& s, nod::ClientConfig cfg) {
    nod::HttpClient client(cfg);
    return nod::speed(job(), s, nod::systemSpeedDeps(client)).err.message();
}

TEST_F(Speed, LimitsOfEachPhase) {
    auto s = both->settings();
    // The handshake clock stops when the handshake ends: headers that come
    // after more than the TLS limit, within the header limit, are fine.
    both->configure(R"({"ping":{"headerDelayMs":800}})");
    auto cfg = s.client;
    cfg.limits.tls = 300ms;
    cfg.limits.headers = 3s;
    EXPECT_EQ(failureOf(s, cfg), "");
    // Nor does it apply to a reused connection: a whole test on one
    // connection whose every answer takes longer than the TLS limit.
    both->reset();
    both->configure(R"({"ping":{"headerDelayMs":400},"download":{"stallMs":400},"upload":{"headerDelayMs":400}})");
    EXPECT_EQ(failureOf(s, cfg), "");
    EXPECT_EQ(json::parse(both->stats())["connections"], 1);
    // The header clock starts once an upload's body is written: a body
    // that the service leaves unread for longer than the header limit,
    // then answers at once, passes.
    both->reset();
    both->configure(R"({"upload":{"readDelayMs":1200}})");
    cfg = s.client;
    cfg.limits.headers = 500ms;
    EXPECT_EQ(failureOf(s, cfg), "");
    // The header limit is not a limit on the body: a download that stalls
    // for longer than it, within the whole-request limit, passes.
    both->configure(R"({"download":{"stallMs":1000,"stallTimes":1}})");
    EXPECT_EQ(failureOf(s, cfg), "");
    // A redirect's body is read before the next hop, so that its
    // connection carries on (one connection over HTTP/1.1).
    http1->configure(R"({"ping":{"redirect":{"count":1,"bodyDelayMs":200}}})");
    EXPECT_EQ(failureOf(http1->settings(), http1->settings().client), "");
    auto stats = json::parse(http1->stats());
    EXPECT_EQ(stats["requests"].size(), 17u);
    EXPECT_EQ(stats["connections"], 1);
}

// The service's settings under another name that reaches the same address.
nod::SpeedSettings underName(const nodtest::TestService& svc, const std::string& name) {
    auto s = svc.settings();
    auto port = std::to_string(svc.port());
    s.testEndpoint = "https://" + name + ":" + port + nod::kTestPath;
    s.client.resolve.push_back(name + ":" + port + ":127.0.0.1");
    return s;
}

// Every cause that the client reports, as the page shows it behind the
// speed test's words: Spanish, exact, and naming the limit that ended a
// wait. One cause differs by protocol: a response header block too large is
// "cabecera de respuesta demasiado grande" over HTTP/1.1, and "conexión
// interrumpida" over HTTP/2, where libcurl ends the stream itself.
TEST_F(Speed, FailureCausesAreExactSpanishTexts) {
    const std::string host = nod::kServiceHost;
    const std::string prefix = "sin conexión con el servidor de prueba: ";
    nodtest::Listener silent, plain;  // never answer TLS; plain HTTP
    ASSERT_TRUE(silent.ok() && plain.ok());
    unsigned short gone;
    {
        nodtest::TestService svc;
        gone = svc.port();
    }  // nothing listens on that port any more
    nodtest::TestService old(Protocols::tls11Only);
    ASSERT_TRUE(old.ok());
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.port()) + nod::kTestPath;
    const std::string hugeUrl = "https://" + host + "/?pad=" + std::string(200000, 'x');

    using Set = std::function<void(nodtest::TestService&, nod::SpeedSettings&)>;
    auto config = [](std::string text) -> Set {
        return [text](nodtest::TestService& svc, nod::SpeedSettings&) { svc.configure(text); };
    };
    auto redirectTo = [](const char* mode, const std::string& to, int status = 302) -> Set {
        return [=](nodtest::TestService& svc, nod::SpeedSettings&) {
            svc.configure(json{{mode, {{"redirect", {{"status", status}, {"to", to}}}}}}.dump());
        };
    };
    // Limits for the rows that time one: headers, TLS, whole request.
    auto limits = [](std::chrono::milliseconds headers, std::chrono::milliseconds tls,
                     std::chrono::milliseconds whole) {
        nod::ClientLimits l;
        l.headers = headers;
        l.tls = tls;
        l.whole = whole;
        return l;
    };
    struct Case {
        const char* name;
        Set set;
        std::string message;
        bool bothProtocols = false;  // run against the HTTP/1.1 service too
        nod::ClientLimits limits{};
        std::chrono::milliseconds within{60000}, after{0};  // how long the test took
        std::chrono::milliseconds deadline{65000};
        // Over HTTP/2 libcurl keeps a response's head whole before anyone
        // sees it and refuses one past its own cap inside its HTTP/2
        // layer, which ends the stream: nothing tells that apart from a
        // stream the server broke.
        std::string overHttp2 = "";
    };
    auto oversized = [&](const char* name, Set set) {
        Case c{name, std::move(set), prefix + "cabecera de respuesta demasiado grande", true};
        c.overHttp2 = prefix + "conexión interrumpida";
        return c;
    };
    const Case cases[] = {
        {"headers later than their limit", config(R"({"ping":{"headerDelayMs":3000}})"),
         prefix + "tiempo de espera agotado a la espera de la respuesta", false, limits(400ms, 7s, 28s), 2000ms, 400ms},
        {"an interim answer at once, the final headers later than their limit",
         config(R"({"ping":{"earlyHints":true,"headerDelayMs":3000}})"),
         prefix + "tiempo de espera agotado a la espera de la respuesta", true, limits(400ms, 7s, 28s), 2000ms, 400ms},
        {"an upload's headers later than their limit", config(R"({"upload":{"headerDelayMs":3000}})"),
         "subida de prueba: tiempo de espera agotado a la espera de la respuesta", false, limits(400ms, 7s, 28s)},
        {"a TLS handshake that never ends",
         [&](nodtest::TestService& svc, nod::SpeedSettings& s) {
             s = nodtest::serviceSettings(silent.port(), "127.0.0.1", svc.caFile());
         },
         prefix + "tiempo de espera agotado en la negociación TLS", false, limits(15s, 500ms, 28s), 2000ms, 500ms},
        {"slow redirects past the whole-request limit", config(R"({"ping":{"redirect":{"count":3,"delayMs":500}}})"),
         prefix + "tiempo de espera agotado para la petición completa", false, limits(15s, 7s, 1200ms), 1700ms, 1200ms},
        {"a stalled body past the whole-request limit", config(R"({"download":{"stallMs":5000}})"),
         "descarga incompleta: tiempo de espera agotado para la petición completa", false, limits(15s, 7s, 1200ms)},
        {"the test's deadline",
         config(R"({"ping":{"headerDelayMs":3000}})"),
         prefix + "tiempo de espera agotado para la prueba completa",
         false,
         {},
         1700ms,
         1000ms,
         1000ms},
        {"a certificate of another CA",
         [](nodtest::TestService& svc, nod::SpeedSettings& s) { s.client.caFile = svc.otherCaFile(); },
         prefix + "certificado del servidor no válido"},
        {"a certificate for another name",
         [](nodtest::TestService& svc, nod::SpeedSettings& s) { s = underName(svc, "other.tavrin.example"); },
         prefix + "certificado del servidor no válido"},
        {"TLS older than 1.2", [&](nodtest::TestService&, nod::SpeedSettings& s) { s = old.settings(); },
         prefix + "fallo en la negociación TLS"},
        {"nothing listening",
         [&](nodtest::TestService& svc, nod::SpeedSettings& s) {
             s = nodtest::serviceSettings(gone, "127.0.0.1", svc.caFile());
         },
         prefix + "no se pudo conectar con el servidor"},
        // The client speaks https alone, whatever URL it is given.
        {"a plain http service address",
         [&](nodtest::TestService&, nod::SpeedSettings& s) { s.testEndpoint = plainUrl; },
         prefix + "dirección no válida"},
        {"a URL that does not parse",
         [](nodtest::TestService&, nod::SpeedSettings& s) { s.testEndpoint = "https://exa mple/"; },
         prefix + "dirección no válida"},
        {"a body cut short", config(R"({"download":{"earlyClose":true}})"),
         "descarga incompleta: conexión interrumpida", true},
        {"redirects without end", config(R"({"ping":{"redirect":true}})"), prefix + "demasiadas redirecciones seguidas",
         true},
        {"a redirect target that does not parse", redirectTo("ping", "https://exa mple/"),
         prefix + "redirección a una dirección no válida", true},
        {"a ping redirected to plain http", redirectTo("ping", plainUrl, 307),
         prefix + "redirección a una dirección sin cifrar", true},
        {"an upload redirected to plain http", redirectTo("upload", plainUrl, 307),
         "subida de prueba: redirección a una dirección sin cifrar", true},
        {"a redirect to another scheme", redirectTo("ping", "ftp://" + host + "/"),
         prefix + "redirección a un protocolo no admitido", true},
        // libcurl would send them on as an Authorization header.
        {"a redirect to a target with credentials", redirectTo("ping", "https://user:secret@" + host + "/"),
         prefix + "redirección a una dirección con credenciales", true},
        oversized("a Location of 200 kB", redirectTo("ping", hugeUrl)),
        oversized("one header line of 200 kB", config(R"({"ping":{"padHeaderBytes":200000}})")),
        oversized("a header block of 400 kB", config(R"({"ping":{"padHeaderLines":4000}})")),
    };
    for (const auto& c : cases) {
        for (nodtest::TestService* svc : {both, http1}) {
            if (svc == http1 && !c.bothProtocols) continue;
            SCOPED_TRACE(std::string(c.name) + (svc == http1 ? ", HTTP/1.1" : ""));
            svc->reset();
            auto s = svc->settings();
            c.set(*svc, s);
            s.client.limits = c.limits;
            nod::HttpClient client(s.client);
            auto t0 = std::chrono::steady_clock::now();
            auto r = nod::speed(job(c.deadline), s, nod::systemSpeedDeps(client));
            auto took = std::chrono::steady_clock::now() - t0;
            EXPECT_EQ(r.err.message(), svc == both && !c.overHttp2.empty() ? c.overHttp2 : c.message);
            EXPECT_LT(took, c.within);
            EXPECT_GE(took, c.after);
        }
    }
    // Nothing reached the plain listener, not even a connection.
    EXPECT_FALSE(plain.connected(300ms));
    // Nothing was sent over TLS older than 1.2.
    EXPECT_TRUE(json::parse(old.stats())["requests"].empty());
}

TEST_F(Speed, CookiesAreNeitherKeptNorSent) {
    nod::HttpClient client(both->settings().client);
    both->configure(R"({"ping":{"setCookie":true}})");
    auto r = run(*both, client);
    ASSERT_FALSE(r.err) << r.err.message();
    auto stats = json::parse(both->stats());
    for (const auto& req : stats["requests"]) EXPECT_FALSE(req["headers"].contains("cookie"));
}

TEST_F(Speed, TenRedirectsAreFollowedNotEleven) {
    nod::HttpClient client(both->settings().client);
    both->configure(R"({"ping":{"redirect":{"count":10}}})");
    auto r = run(*both, client);
    EXPECT_FALSE(r.err) << r.err.message();
    both->configure(R"({"ping":{"redirect":{"count":11}}})");
    r = run(*both, client);
    EXPECT_EQ(r.err.message(), "sin conexión con el servidor de prueba: demasiadas redirecciones seguidas");
}

TEST_F(Speed, RedirectedUploadsKeepTheirMethodAndBody) {
    for (nodtest::TestService* svc : {both, http1}) {
        nod::HttpClient client(svc->settings().client);
        for (int status : {301, 302, 307, 308}) {
            SCOPED_TRACE(std::to_string(status));
            svc->reset();
            svc->configure(R"({"upload":{"redirect":{"status":)" + std::to_string(status) + "}}}");
            auto r = nod::speed(job(), svc->settings(), nod::systemSpeedDeps(client));
            EXPECT_FALSE(r.err) << r.err.message();
            auto reqs = json::parse(svc->stats())["requests"];
            ASSERT_EQ(reqs.size(), 13u);  // two hops for each upload
            for (int i : {9, 10, 11, 12}) {
                EXPECT_EQ(reqs[i]["method"], "POST");
                EXPECT_EQ(reqs[i]["headers"]["content-type"], "application/octet-stream");
                EXPECT_EQ(reqs[i]["bodyBytes"], i < 11 ? 2097152 : 3145728);
            }
        }
    }
    // 303 means: fetch the answer elsewhere, with a GET and no body.
    both->reset();
    both->configure(R"({"upload":{"redirect":{"status":303}}})");
    nod::HttpClient client(both->settings().client);
    EXPECT_EQ(run(*both, client).err.message(), "subida no verificada");
    auto reqs = json::parse(both->stats())["requests"];
    ASSERT_EQ(reqs.size(), 11u);
    EXPECT_EQ(reqs[10]["method"], "GET");
    EXPECT_FALSE(reqs[10]["headers"].contains("content-type"));
    EXPECT_EQ(reqs[10]["bodyBytes"], 0);
}

TEST_F(Speed, EachHopHasItsOwnTlsAndHeaderLimits) {
    const std::string host = nod::kServiceHost;
    auto redirectTo = [&](unsigned short port) {
        both->configure(R"({"ping":{"redirect":{"to":"https://)" + host + ":" + std::to_string(port) + nod::kTestPath +
                        R"("}}})");
    };
    // Redirected to a host whose TLS never answers: the handshake limit.
    nodtest::Listener silent;
    ASSERT_TRUE(silent.ok());
    auto s = both->settings();
    s.client.resolve.push_back(host + ":" + std::to_string(silent.port()) + ":127.0.0.1");
    s.client.limits.tls = 700ms;
    s.client.limits.headers = 3s;
    redirectTo(silent.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(s, s.client),
              "sin conexión con el servidor de prueba: tiempo de espera agotado en la negociación TLS");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
    // Redirected to a host that takes 1.5 s to answer TLS: the header
    // clock starts once the followed request is written, not at the
    // redirect.
    unsigned short slow = both->delayingProxy(1500ms);
    ASSERT_NE(slow, 0);
    s = both->settings();
    s.client.resolve.push_back(host + ":" + std::to_string(slow) + ":127.0.0.1");
    s.client.limits.tls = 5s;
    s.client.limits.headers = 1s;
    both->reset();
    both->configure(R"({"ping":{"redirect":{"count":1,"to":"https://)" + host + ":" + std::to_string(slow) +
                    nod::kTestPath + R"("}}})");
    auto msg = failureOf(s, s.client);
    EXPECT_EQ(msg, "");
}

TEST_F(Speed, TheWarmUpPingIsNotCounted) {
    nod::HttpClient client(both->settings().client);
    auto deps = nod::systemSpeedDeps(client);
    // Each step reads the clock at its start; the counted ones again at
    // their end. The warm-up is slow, the five counted pings take 10, 12,
    // 11, 13 and 10 ms, and every later step 100 ms.
    std::vector<int> script = {0, 1000, 1010, 2000, 2012, 3000, 3011, 4000, 4013, 5000, 5010};
    auto calls = std::make_shared<std::size_t>(0);
    deps.clock = [calls, script] {
        std::size_t k = (*calls)++;
        int ms = k < script.size() ? script[k] : 6000 + 100 * static_cast<int>(k - script.size());
        nod::ClockReading r;
        r.monotonic = nod::Clock::time_point(std::chrono::milliseconds(ms));
        r.unixNanos = 1700000000000000000LL + ms;
        return r;
    };
    auto r = nod::speed(job(), both->settings(), deps);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.record.HttpLatencyMs, 11.0);
    EXPECT_EQ(r.record.HttpVariationMs, 0.8);  // (13 - 10) / 4 = 0.75
    // Two counted downloads of 100 ms each, and two uploads of 100 ms.
    EXPECT_EQ(r.record.DownloadMbps, 671.1);  // 16 MiB × 8 / 0.2 s
    EXPECT_EQ(r.record.UploadMbps, 209.7);    // 5 MiB × 8 / 0.2 s
}

TEST_F(Speed, EndedContextStopsTheTestAtOnce) {
    nod::HttpClient client(both->settings().client);
    // Cancelled while a download body is being read (the tab was closed).
    both->configure(R"({"download":{"stallMs":20000}})");
    auto ctx = nod::Context::withCancel(job());
    std::thread canceller([&] {
        std::this_thread::sleep_for(800ms);
        ctx->cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = run(*both, client, ctx);
    auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    EXPECT_EQ(r.err.message(), "descarga incompleta: operación cancelada");
    EXPECT_LT(took, 2s);
    // The deadline passing while response headers are awaited.
    both->configure(R"({"download":{"headerDelayMs":20000}})");
    r = run(*both, client, job(1500ms));
    EXPECT_EQ(r.err.message(), "descarga de prueba: tiempo de espera agotado para la prueba completa");
    // An ended context sends nothing.
    both->reset();
    auto ended = nod::Context::withCancel(nod::Context::background());
    ended->cancel();
    r = run(*both, client, ended);
    EXPECT_EQ(r.err.message(), "sin conexión con el servidor de prueba: operación cancelada");
    EXPECT_EQ(json::parse(both->stats())["requests"].size(), 0u);
}

TEST_F(Speed, ClockAndRandomSourceFailures) {
    nod::HttpClient client(both->settings().client);
    auto frozen = [](int moving) {
        auto calls = std::make_shared<int>(0);
        return [calls, moving] {
            nod::ClockReading r;
            int k = std::min(++*calls, moving);
            r.monotonic = nod::Clock::time_point(std::chrono::milliseconds(k));
            r.unixNanos = 1700000000000000000LL + k;
            return r;
        };
    };
    auto deps = nod::systemSpeedDeps(client);
    deps.clock = frozen(0);
    EXPECT_EQ(nod::speed(job(), both->settings(), deps).err.message(), "descarga no medible");
    // Pings and downloads read the clock 16 times; then it stops.
    deps.clock = frozen(16);
    auto r = nod::speed(job(), both->settings(), deps);
    EXPECT_EQ(r.err.message(), "subida no medible");
    deps.clock = nod::systemSpeedDeps(client).clock;
    deps.random = [](void*, std::size_t) { return nod::Error::make("fuente aleatoria segura no disponible: prueba"); };
    EXPECT_EQ(nod::speed(job(), both->settings(), deps).err.message(), "fuente aleatoria segura no disponible: prueba");
}

TEST_F(Speed, RequestHeadersByMethod) {
    nod::HttpClient client(both->settings().client);
    auto s = both->settings();
    std::string body = "abc";
    for (const char* method : {"GET", "POST", "post"}) {
        auto [res, err] = client.request(job(), method, s.testEndpoint + "?mode=upload&n=1",
                                         std::string(method) == "GET" ? nullptr : &body);
        ASSERT_FALSE(err) << method << ": " << err.message();
        EXPECT_EQ(res.status(), 200);
        res.close();
    }
    auto reqs = json::parse(both->stats())["requests"];
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(reqs[0]["headers"].contains("content-type"));
    EXPECT_EQ(reqs[1]["headers"]["content-type"], "application/octet-stream");
    EXPECT_EQ(reqs[1]["headers"]["content-length"], "3");
    EXPECT_FALSE(reqs[2]["headers"].contains("content-type"));  // only the method text "POST"
    EXPECT_EQ(reqs[2]["method"], "post");
}

}  // namespace
