// The WinHTTP client against the local test service (tests/service), run by
// tests/windows/run.sh inside a network namespace whose hosts file names
// the service and whose trust store holds the test CA, as wine reads them.
// Skipped when %NODRELLA_TEST_ENDPOINT% is not set. Under wine HTTP/2 is
// not offered and a read in progress is not interrupted by closing its
// handle, so neither is asserted here.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "base/win.h"
#include "speed/speed.h"

using namespace std::chrono_literals;

namespace {

class WinHttp : public ::testing::Test {
protected:
    void SetUp() override {
        settings.testEndpoint = nod::win::env(L"NODRELLA_TEST_ENDPOINT");
        control = nod::win::env(L"NODRELLA_TEST_CONTROL");
        if (settings.testEndpoint.empty()) GTEST_SKIP() << "needs the test service (tests/windows/run.sh)";
        configure("/reset", "");
    }

    // A plain HTTP POST to the service's control port on 127.0.0.1.
    void configure(const std::string& path, const std::string& body) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(std::stoi(control)));
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(s, req.data(), static_cast<int>(req.size()), 0);
        char buf[4096];
        while (::recv(s, buf, sizeof buf, 0) > 0) {
        }
        ::closesocket(s);
    }

    nod::SpeedResult run() {
        nod::HttpClient client(settings.client);
        return nod::speed(nod::Context::withTimeout(nod::Context::background(), 65s), settings,
                          nod::systemSpeedDeps(client));
    }

    nod::SpeedSettings settings;
    std::string control;
};

TEST_F(WinHttp, ACompleteSpeedTest) {
    auto r = run();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_GT(r.record.DownloadMbps, 0);
    EXPECT_GT(r.record.UploadMbps, 0);
    EXPECT_GT(r.record.HttpLatencyMs + r.record.HttpVariationMs, -1);
}

TEST_F(WinHttp, FailuresCarryTheirMessages) {
    struct Case {
        const char* config;
        const char* message;  // a pattern
    } cases[] = {
        {R"({"ping":{"status":503}})", "el servidor de pruebas no responde \\(503\\)"},
        {R"({"download":{"status":404}})", "servidor de descarga: HTTP 404"},
        {R"({"download":{"lengthDelta":1}})", "la respuesta de descarga no tiene el tamaño esperado"},
        {R"({"upload":{"status":413}})", "servidor de subida HTTP 413: Carga demasiado grande"},
        {R"({"upload":{"ackBody":"{\"ok\":true,\"bytes\":1}"}})", "subida no verificada"},
        {R"({"ping":{"redirect":true}})", "sin conexión con el servidor de prueba: demasiadas redirecciones \\(.+\\)"},
    };
    for (const auto& c : cases) {
        configure("/reset", "");
        configure("/config", c.config);
        auto r = run();
        EXPECT_TRUE(std::regex_match(r.err.message(), std::regex(c.message))) << c.config << ": " << r.err.message();
    }
}

TEST_F(WinHttp, AnotherNameIsNotTrusted) {
    // The service answers under this name too, with a certificate that
    // names only the service host. (Wine reports the mismatch as a failed
    // TLS channel, Windows as an invalid certificate.)
    auto other = settings;
    auto at = other.testEndpoint.find("://") + 3;
    other.testEndpoint.replace(at, other.testEndpoint.find('/', at) - at, "other.tavrin.example");
    nod::HttpClient client(other.client);
    auto r = nod::speed(nod::Context::withTimeout(nod::Context::background(), 65s), other,
                        nod::systemSpeedDeps(client));
    EXPECT_TRUE(std::regex_match(r.err.message(),
                                 std::regex("sin conexión con el servidor de prueba: (certificado del servidor no válido|"
                                            "fallo en la negociación TLS) .+")))
        << r.err.message();
}

TEST_F(WinHttp, TheContextEndsTheTest) {
    configure("/config", R"({"download":{"stallMs":6000}})");
    nod::HttpClient client(settings.client);
    auto r = nod::speed(nod::Context::withTimeout(nod::Context::background(), 3s), settings,
                        nod::systemSpeedDeps(client));
    EXPECT_TRUE(std::regex_match(r.err.message(), std::regex("descarga (incompleta|de prueba): .+"))) << r.err.message();
}

}  // namespace
