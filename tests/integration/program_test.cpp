// The whole program as a process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "../support/child.h"
#include "../support/http_client.h"

using namespace std::chrono_literals;

namespace {

struct Running {
    nodtest::Child child;
    unsigned short port = 0;
    std::string url;
    std::chrono::steady_clock::time_point bannerAt;

    explicit Running(const std::vector<std::string>& env = {}) : child({NODRELLA_BIN}, env) {
        auto line = child.readLine(10s);
        bannerAt = std::chrono::steady_clock::now();
        EXPECT_TRUE(line);
        if (!line) return;
        std::smatch m;
        std::regex form(R"(Tavrin Nodrella 1\.0\.0 - Interfaz local: (http://127\.0\.0\.1:(\d+)/))");
        EXPECT_TRUE(std::regex_match(*line, m, form)) << *line;
        if (m.empty()) return;
        url = m[1];
        port = static_cast<unsigned short>(std::stoi(m[2]));
    }

    std::string token() {
        auto r = nodtest::roundTrip(port, nodtest::head("GET", "/", port));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("__SESSION_TOKEN__"), std::string::npos);
        std::smatch m;
        std::regex tokenConst(R"re(const TOKEN = "([0-9a-f]{48})")re");
        EXPECT_TRUE(std::regex_search(r.body, m, tokenConst));
        return m.empty() ? "" : m[1].str();
    }
};

// A directory holding a stand-in for the browser opener that records its
// arguments.
struct FakeOpener {
    std::string dir, record;
    FakeOpener() {
        char tmpl[] = "/tmp/nodrella-opener-XXXXXX";
        dir = ::mkdtemp(tmpl);
        record = dir + "/opened";
        std::ofstream(dir + "/xdg-open") << "#!/bin/sh\necho \"$@\" > " << record << "\n";
        ::chmod((dir + "/xdg-open").c_str(), 0755);
    }
    ~FakeOpener() {
        std::remove(record.c_str());
        std::remove((dir + "/xdg-open").c_str());
        ::rmdir(dir.c_str());
    }
};

TEST(Program, ServesThePageWithItsOwnTokenAndEndsOnExit) {
    FakeOpener opener;
    Running a({"PATH=" + opener.dir});
    ASSERT_NE(a.port, 0);
    std::string tokA = a.token();
    ASSERT_EQ(tokA.size(), 48u);

    // The browser is asked to open the page, not before 350 ms.
    std::string opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(opener.record);
        std::getline(in, opened);
    }
    EXPECT_EQ(opened, a.url);

    Running b;
    EXPECT_NE(b.token(), tokA);

    auto exitReq = nodtest::head("POST", "/api/exit", a.port, "X-Nodrella-Token: " + tokA + "\r\n");
    auto t0 = std::chrono::steady_clock::now();
    auto r = nodtest::roundTrip(a.port, exitReq);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    auto status = a.child.wait(5s);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_GE(took, 240ms);
    EXPECT_LT(took, 2s);
    // The banner was the only line on standard output.
    EXPECT_EQ(a.child.drainOut(1s), "");
    EXPECT_EQ(a.child.drainErr(1s), "");
}

TEST(Program, LogsTheUrlWhenNoBrowserCanBeStarted) {
    Running a({"PATH=/nonexistent"});
    ASSERT_NE(a.port, 0);
    std::string err;
    while (err.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - a.bannerAt < 5s)
        err = a.child.drainErr(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - a.bannerAt, 340ms);
    std::string url = std::regex_replace(a.url, std::regex(R"([.])"), R"(\.)");
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Abre manualmente: )" + url + "\n")))
        << err;
    // The page still answers.
    auto r = nodtest::roundTrip(a.port, nodtest::head("POST", "/api/exit", a.port,
                                                      "X-Nodrella-Token: " + a.token() + "\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(a.child.wait(5s), 0);
}

}  // namespace

namespace {

TEST(Program, RandomSourceFailureEndsWithStatus2BeforeListening) {
    nodtest::Child child({NODRELLA_BIN}, {std::string("LD_PRELOAD=") + FAIL_RANDOM_LIB,
                                          "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(child.wait(10s), 2);
    EXPECT_EQ(child.drainOut(1s), "");
    auto err = child.drainErr(1s);
    EXPECT_NE(err.find("fuente aleatoria segura no disponible"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(Program, AcceptFailuresAreRetriedAndServingGoesOn) {
#ifdef NODRELLA_SANITIZED
    // Without a free descriptor the sanitizers' runtime cannot probe memory
    // and reports every virtual call as a bad pointer.
    GTEST_SKIP() << "descriptor exhaustion is tested in the plain build";
#endif
    // With few descriptors, idle connections exhaust them and accepting
    // fails with "too many open files" until some are closed.
    nodtest::Child child({"/usr/bin/prlimit", "--nofile=24:24", NODRELLA_BIN}, {"PATH=/nonexistent"});
    auto line = child.readLine(10s);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")));
    unsigned short port = static_cast<unsigned short>(std::stoi(m[1]));
    std::vector<std::unique_ptr<nodtest::Conn>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<nodtest::Conn>(port));
    std::string err;
    for (int i = 0; i < 40 && err.find("nuevo intento") == std::string::npos; ++i) err = child.drainErr(50ms);
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(Error al aceptar una conexión: .+; nuevo intento en \d+ ms)"))) << err;
    idle.clear();
    auto r = nodtest::roundTrip(port, nodtest::head("GET", "/", port));
    EXPECT_EQ(r.status, 200) << child.drainErr(500ms);
    EXPECT_FALSE(child.wait(100ms));  // still running
}

}  // namespace
