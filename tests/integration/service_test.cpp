// The local service over real sockets: routing, guards, the single-run
// runner and the exit route.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "../support/http_client.h"
#include "../support/users.h"
#include "service/app.h"
#include "service/exit_route.h"
#include "http_server/server.h"

using namespace std::chrono_literals;
using nodtest::Conn;
using nodtest::head;
using nodtest::roundTrip;

namespace {

const std::string kToken(48, 'a');
const std::string kPage = "<!doctype html><p>pagina</p>";

// A service whose two jobs are set by each test.
struct Service {
    nod::HttpServer server;
    nod::Router router;
    std::thread thread;
    std::atomic<int> ended{0};
    std::chrono::steady_clock::time_point endedAt;
    unsigned short port = 0;

    explicit Service(nod::Job audit, nod::Job speed = nullptr, const std::string& page = kPage) {
        nod::ServiceSettings s;
        s.exitDelay = 250ms;
        s.jobDeadline = 3s;
        if (!speed) speed = audit;
        router = nod::buildRoutes(s, kToken, std::make_shared<const std::string>(page),
                                  {std::move(audit), std::move(speed)}, {nullptr, [this] {
                                                                             endedAt = std::chrono::steady_clock::now();
                                                                             ++ended;
                                                                         }});
        EXPECT_FALSE(server.listen("127.0.0.1", 0));
        port = server.port();
        thread = std::thread([this] { server.serve(nod::guardHost(port, router.handler())); });
    }
    ~Service() {
        server.stop();
        thread.join();
    }
    std::string post(std::string_view path, std::string_view extra = "") const {
        return head("POST", path, port, "X-Nodrella-Token: " + kToken + "\r\n" + std::string(extra));
    }
};

nod::JobResult okAudit(const nod::Ctx&) {
    nod::Audit a;
    a.Generated = "2025-03-07T18:04:05+01:00";
    a.System = "linux / amd64";
    a.Checks.push_back({"ok", "L", "D", ""});
    return {a, {}};
}

// Waits until its context ends; records when.
struct BlockingJob {
    std::shared_ptr<std::promise<std::chrono::steady_clock::time_point>> done =
        std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    nod::Job job() {
        return [d = done, s = started](const nod::Ctx& ctx) -> nod::JobResult {
            s->set_value();
            ctx->waitFor(30s);
            d->set_value(std::chrono::steady_clock::now());
            // Why the wait ended, as a job's error says it.
            return {nod::Speed{},
                    nod::Error::make(ctx->cancelled() ? "operación cancelada" : "tiempo de espera agotado")};
        };
    }
};

TEST(Service, PageRouteAnswersEveryMethodAndOnlyTheRootPath) {
    Service svc(okAudit);
    for (std::string method : {"GET", "POST", "PUT", "DELETE"}) {
        for (std::string path : {"/", "/?x=1&y=2"}) {
            SCOPED_TRACE(method + " " + path);
            auto r = roundTrip(svc.port, head(method, path, svc.port));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, kPage);
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
            EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
            EXPECT_EQ(r.header("Content-Security-Policy"),
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
                      "'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
                      "frame-ancestors 'none'");
        }
    }
    // A declared body of any length is not read and changes nothing.
    for (std::string n : {"1048577", "2000000", "1099511627776"}) {
        auto r = roundTrip(svc.port, head("GET", "/", svc.port, "Content-Length: " + n + "\r\n"));
        EXPECT_EQ(r.status, 200) << n;
        EXPECT_EQ(r.body, kPage) << n;
    }
    // The four headers go out in their order.
    auto r = roundTrip(svc.port, head("GET", "/", svc.port));
    std::vector<std::string> names;
    for (auto& h : r.headers) names.push_back(h.first);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"Cache-Control", "Content-Type", "X-Frame-Options",
                                        "Content-Security-Policy"}));
}

TEST(Service, UnknownPathsAre404PlainText) {
    Service svc(okAudit);
    for (std::string path :
         {"/index.html", "/favicon.ico", "/api/audit/", "/api/Audit", "/api/exit/", "/api/audit/x", "/api"}) {
        for (std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + path);
            auto r = roundTrip(svc.port, head(method, path, svc.port, "X-Nodrella-Token: " + kToken + "\r\n"));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.body, "404 page not found\n");
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
            EXPECT_FALSE(r.header("Cache-Control"));
            EXPECT_FALSE(r.header("Content-Security-Policy"));
        }
    }
    EXPECT_EQ(svc.ended, 0);  // /api/exit/ did not end anything
}

TEST(Service, UncleanPathsAreRedirectedBeforeRouting) {
    Service svc(okAudit);
    struct Case {
        std::string path, location;
    } cases[] = {
        {"//", "/"},
        {"//api//audit", "/api/audit"},
        {"/api/./exit", "/api/exit"},
        {"/x/../api/audit?a=1&b=2", "/api/audit?a=1&b=2"},
        {"/..", "/"},
        {"/a//b/", "/a/b/"},
        // Never a redirect off the host: a backslash is escaped, and a
        // leading double slash is cleaned away.
        {"/./\\evil.example", "/%5Cevil.example"},
        {"/../\\evil.example", "/%5Cevil.example"},
        {"//evil.example", "/evil.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = roundTrip(svc.port, svc.post(c.path));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 301);
        EXPECT_EQ(r.header("Location"), c.location);
    }
    EXPECT_EQ(svc.ended, 0);
}

TEST(Service, GuardsAnswerInTheirOrderWithoutCacheControl) {
    Service svc(okAudit);
    const std::string tok = "X-Nodrella-Token: " + kToken + "\r\n";
    std::string upper = kToken;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    struct Case {
        const char* name;
        std::string method, extra;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "GET", tok, 405, "Metodo no permitido\n"},
        {"lower-case post", "post", tok, 405, "Metodo no permitido\n"},
        {"GET with a wrong token", "GET", "X-Nodrella-Token: nope\r\n", 405, "Metodo no permitido\n"},
        {"no token", "POST", "", 403, "Sesion no autorizada\n"},
        {"upper-case token", "POST", "X-Nodrella-Token: " + upper + "\r\n", 403, "Sesion no autorizada\n"},
        {"only the second of two tokens right", "POST", "X-Nodrella-Token: " + std::string(48, 'b') + "\r\n" + tok, 403,
         "Sesion no autorizada\n"},
        {"token one character short", "POST", "X-Nodrella-Token: " + kToken.substr(1) + "\r\n", 403,
         "Sesion no autorizada\n"},
        {"wrong token before size", "POST", "X-Nodrella-Token: x\r\nContent-Length: 5000\r\n", 403,
         "Sesion no autorizada\n"},
        {"1025 bytes declared", "POST", tok + "Content-Length: 1025\r\n", 413, "Solicitud demasiado grande\n"},
        // A chunked body declares no length: refused as too large, but only
        // once the token has been checked.
        {"chunked", "POST", tok + "Transfer-Encoding: chunked\r\n", 413, "Solicitud demasiado grande\n"},
        {"chunked, wrong token", "POST", "X-Nodrella-Token: x\r\nTransfer-Encoding: chunked\r\n", 403,
         "Sesion no autorizada\n"},
    };
    // Lengths past any body limit of the HTTP library (the body is never
    // read): each guard still answers in its order.
    std::vector<Case> large;
    for (std::string n : {"1048577", "2000000", "1099511627776"}) {
        std::string cl = "Content-Length: " + n + "\r\n";
        large.push_back({"GET, declared", "GET", tok + cl, 405, "Metodo no permitido\n"});
        large.push_back(
            {"wrong token, declared", "POST", "X-Nodrella-Token: x\r\n" + cl, 403, "Sesion no autorizada\n"});
        large.push_back({"right token, declared", "POST", tok + cl, 413, "Solicitud demasiado grande\n"});
    }
    for (const char* path : {"/api/audit", "/api/speed", "/api/exit"}) {
        std::vector<Case> all(std::begin(cases), std::end(cases));
        all.insert(all.end(), large.begin(), large.end());
        for (const auto& c : all) {
            SCOPED_TRACE(std::string(path) + ": " + c.name + " " + c.extra);
            auto r = roundTrip(svc.port, head(c.method, path, svc.port, c.extra));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
            EXPECT_FALSE(r.header("Cache-Control"));
        }
    }
    EXPECT_EQ(svc.ended, 0);
}

TEST(Service, AdmittedRequestsRunTheJob) {
    Service svc(okAudit);
    struct Case {
        const char* name;
        std::string extra;
        bool bodyFollows;
    } cases[] = {
        {"lower-case header name", "x-nodrella-token: " + kToken + "\r\n", false},
        {"1024 bytes declared", "X-Nodrella-Token: " + kToken + "\r\nContent-Length: 1024\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn(svc.port);
        ASSERT_TRUE(conn.send(head("POST", "/api/audit", svc.port, c.extra)));
        // The body is never sent: the reply must not wait for it.
        auto r = conn.read(5s);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.body.back(), '\n');
        EXPECT_NE(r.body.find("\"system\":\"linux / amd64\""), std::string::npos);
        // A request that declared a body is answered, then its connection
        // closed, since the body was not read.
        if (c.bodyFollows) {
            EXPECT_TRUE(conn.closedByPeer());
        }
    }
}

TEST(Service, KeepsTheConnectionForBodilessRequests) {
    Service svc(okAudit);
    Conn conn(svc.port);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(conn.send(svc.post("/api/audit")));
        auto r = conn.read();
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(r.status, 200);
    }
}

TEST(Service, OnlyTheLoopbackHostOfThisPortIsServed) {
    // Against DNS rebinding: a page of another site that reaches the port
    // through its own name must not read the page and its token.
    Service svc(okAudit);
    auto p = std::to_string(svc.port);
    struct Case {
        std::string requestLine, hostLine;
        int status;  // 200 served, 403 refused, 400 malformed
    } cases[] = {
        {"GET / HTTP/1.1", "Host: 127.0.0.1:" + p, 200},
        {"GET / HTTP/1.1", "Host: localhost:" + p, 200},
        {"GET / HTTP/1.1", "Host: LocalHost:" + p, 200},
        {"GET / HTTP/1.1", "", 403},
        {"GET / HTTP/1.0", "", 403},
        {"GET / HTTP/1.1", "Host: 127.0.0.1", 403},
        {"GET / HTTP/1.1", "Host: localhost", 403},
        {"GET / HTTP/1.1", "Host: localhost:1", 403},
        {"GET / HTTP/1.1", "Host: user@127.0.0.1:" + p, 403},
        {"GET / HTTP/1.1", "Host: [::1]:" + p, 403},
        {"GET / HTTP/1.1", "Host: 127.1:" + p, 403},
        {"GET / HTTP/1.1", "Host: 127.0.0.2:" + p, 403},
        {"GET / HTTP/1.1", "Host: localhost.:" + p, 403},
        {"GET / HTTP/1.1", "Host: evil.example:" + p, 403},
        // The absolute form names the host too, by the same rule.
        {"GET http://evil.example/ HTTP/1.1", "Host: 127.0.0.1:" + p, 403},
        {"GET http://evil.example:" + p + "/ HTTP/1.1", "Host: 127.0.0.1:" + p, 403},
        {"GET HTTP://127.0.0.1:" + p + "/ HTTP/1.1", "Host: evil.example:" + p, 403},
        {"GET http://127.0.0.1:" + p + " HTTP/1.1", "Host: 127.0.0.1:" + p, 200},
        {"GET http://localhost:" + p + "/?x=1 HTTP/1.1", "Host: localhost:" + p, 200},
        {"GET http://127.0.0.1:" + p + "?x=1 HTTP/1.1", "Host: 127.0.0.1:" + p, 200},
        {"GET HTTP://evil.example/ HTTP/1.1", "Host: 127.0.0.1:" + p, 403},
        // Two Host lines are malformed, whatever their values.
        {"GET / HTTP/1.1", "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p, 400},
        {"GET / HTTP/1.1", "Host: 127.0.0.1:" + p + "\r\nHost: evil.example:" + p, 400},
        {"GET / HTTP/1.1", "Host: evil.example:" + p + "\r\nhost: localhost:" + p, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestLine + " / " + c.hostLine);
        auto r = roundTrip(svc.port, c.requestLine + "\r\n" + (c.hostLine.empty() ? "" : c.hostLine + "\r\n") + "\r\n");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, kPage);
        } else {
            EXPECT_EQ(r.body, c.status == 403 ? "Host no permitido\n" : "Solicitud incorrecta\n");
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // The API is behind the same rule.
    auto r = roundTrip(svc.port, "POST /api/exit HTTP/1.1\r\nHost: evil.example:" + p +
                                     "\r\nX-Nodrella-Token: " + kToken + "\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(svc.ended, 0);
}

// A number from /proc/self/status ("Threads:", "VmSize:" in kB).
long statusField(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

int threadCount() { return static_cast<int>(statusField("Threads:")); }

// The process's memory mappings: a thread's stack is one, and stays until
// the thread is joined.
int mappingCount() {
    std::ifstream in("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

// The most threads the process had above `before`, sampled every 20 ms
// while it lives: the bound must hold while a flood arrives, not only after.
class ThreadPeak {
public:
    explicit ThreadPeak(int before)
        : before_(before), thread_([this] {
              while (!done_) {
                  peak_ = std::max(peak_.load(), threadCount() - before_ - 1);  // less the sampler itself
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~ThreadPeak() { stop(); }
    int stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    const int before_;
    std::atomic<bool> done_{false};
    std::atomic<int> peak_{0};
    std::thread thread_;
};

const int kThreadBound = static_cast<int>(nod::kMaxConnections) + 8;

TEST(Service, ShortConnectionsInARowLeaveNothingBehind) {
    Service svc(okAudit);
    ASSERT_EQ(roundTrip(svc.port, head("GET", "/", svc.port)).status, 200);
    const int threads = threadCount(), mappings = mappingCount();
    // Each ended connection's thread is joined before the next one starts,
    // though none is ever evicted: its stack is given back. (The memory
    // allocator may map an arena or two for new threads; 500 stacks kept
    // would be 500 mappings more.)
    for (int i = 0; i < 500; ++i) ASSERT_EQ(roundTrip(svc.port, head("GET", "/", svc.port)).status, 200) << i;
    // The last connections' threads may still be seeing their clients go
    // (slowly, under the sanitizers): a moment for them, 2 s at most.
    for (int i = 0; i < 100 && threadCount() > threads + 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_LE(threadCount(), threads + 2);
    EXPECT_LT(mappingCount() - mappings, 50);
}

TEST(Service, ConnectionsAreCappedAndAFreshClientIsServed) {
    Service svc(okAudit);
    ThreadPeak peak(threadCount());
    // Many more half-sent requests than the cap, each holding its
    // connection open.
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 400; ++i) {
        idle.push_back(std::make_unique<Conn>(svc.port));
        ASSERT_TRUE(idle.back()->connected());
        idle.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port) + "\r\n");
    }
    // The page and the API still answer a fresh client, at once.
    for (int i = 0; i < 3; ++i) {
        auto page = roundTrip(svc.port, head("GET", "/", svc.port));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(roundTrip(svc.port, svc.post("/api/audit")).status, 200);
    }
    EXPECT_LE(peak.stop(), kThreadBound);
    // Those that gave way were closed; the latest ones are still served.
    EXPECT_TRUE(idle.front()->closedByPeer(2s));
    idle.back()->send("\r\n");
    auto r = idle.back()->read(5s);
    EXPECT_EQ(r.status, 200);
}

TEST(Service, ClientsThatNeverReadGiveWayButARunningJobDoesNot) {
    BlockingJob running;
    Service svc(running.job(), nullptr, std::string(64 * 1024, 'p'));
    // A diagnostic job runs on its own connection all through the flood.
    Conn job(svc.port);
    ASSERT_TRUE(job.send(svc.post("/api/speed")));
    running.started->get_future().wait();
    ThreadPeak peak(threadCount());
    // 300 connections with a small receive buffer each send 400 pipelined
    // requests for the page and never read: every one is soon blocked
    // writing a reply.
    std::string requests;
    for (int i = 0; i < 400; ++i) requests += head("GET", "/", svc.port);
    std::vector<std::unique_ptr<Conn>> flood;
    for (int i = 0; i < 300; ++i) {
        flood.push_back(std::make_unique<Conn>(svc.port, "127.0.0.1", 4096));
        ASSERT_TRUE(flood.back()->connected());
        ASSERT_TRUE(flood.back()->send(requests));
    }
    // Until the server has taken in the whole flood: a first client
    // behind it in the listen queue is answered (ten seconds at most).
    for (int i = 0; i < 10; ++i) {
        Conn first(svc.port);
        if (first.send(head("GET", "/", svc.port)) && first.read(1s).ok) break;
    }
    // A fresh client gets the page within a second, five times over.
    for (int i = 0; i < 5; ++i) {
        Conn fresh(svc.port);
        ASSERT_TRUE(fresh.send(head("GET", "/", svc.port)));
        auto page = fresh.read(1s);
        EXPECT_TRUE(page.ok) << i;
        EXPECT_EQ(page.status, 200) << i;
    }
    EXPECT_LE(peak.stop(), kThreadBound);
    // The job's connection never gave way: the job ran to its deadline
    // (3 s here) and its reply arrived, where an eviction would have
    // cancelled it and closed the connection unanswered.
    auto r = job.read(10s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 502);
    EXPECT_NE(r.body.find("tiempo de espera agotado"), std::string::npos) << r.body;
}

TEST(Service, JobErrorIs502AndTheNextJobIsAdmitted) {
    Service svc([](const nod::Ctx&) -> nod::JobResult {
        return {nod::Speed{}, nod::Error::make("descarga de prueba: tiempo agotado")};
    });
    for (int i = 0; i < 2; ++i) {
        auto r = roundTrip(svc.port, svc.post("/api/speed"));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.body, "No se pudo completar: descarga de prueba: tiempo agotado\n");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
}

TEST(Service, OneJobAtATimeAcrossBothRoutes) {
    // Two requests released at the same instant: exactly one is admitted.
    std::atomic<int> running{0};
    auto job = [&](const nod::Ctx& ctx) -> nod::JobResult {
        ++running;
        ctx->waitFor(500ms);
        return okAudit(ctx);
    };
    Service svc(job, job);
    for (int round = 0; round < 5; ++round) {
        Conn a(svc.port), b(svc.port);
        std::string ra = svc.post("/api/audit"), rb = svc.post("/api/speed");
        // Everything but the last byte first, so that both arrive together.
        ASSERT_TRUE(a.send(ra.substr(0, ra.size() - 1)));
        ASSERT_TRUE(b.send(rb.substr(0, rb.size() - 1)));
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(a.send("\n"));
        ASSERT_TRUE(b.send("\n"));
        auto first = std::async(std::launch::async, [&] { return a.read(); });
        auto second = b.read();
        auto r1 = first.get();
        std::multiset<int> statuses{r1.status, second.status};
        EXPECT_EQ(statuses, (std::multiset<int>{200, 429})) << round;
        const auto& refused = r1.status == 429 ? r1 : second;
        EXPECT_EQ(refused.body, "Hay un diagnostico en curso\n");
        EXPECT_EQ(refused.header("Cache-Control"), "no-store");
    }
    EXPECT_EQ(running, 5);
}

TEST(Service, RefusalIsImmediateWhileAJobRuns) {
    BlockingJob blocking;
    Service svc(blocking.job());
    Conn running(svc.port);
    ASSERT_TRUE(running.send(svc.post("/api/speed")));
    blocking.started->get_future().wait();
    auto t0 = std::chrono::steady_clock::now();
    for (const char* path : {"/api/audit", "/api/speed"}) {
        auto r = roundTrip(svc.port, svc.post(path));
        EXPECT_EQ(r.status, 429) << path;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // The exit route ignores the running job.
    auto r = roundTrip(svc.port, svc.post("/api/exit"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
}

TEST(Service, ClientClosingCancelsTheJobAndFreesTheRunner) {
    BlockingJob blocking;
    bool second = false;
    Service svc(blocking.job(), [&](const nod::Ctx& ctx) {
        second = true;
        return okAudit(ctx);
    });
    {
        Conn c(svc.port);
        ASSERT_TRUE(c.send(svc.post("/api/audit")));
        blocking.started->get_future().wait();
    }  // the tab is closed
    auto closedAt = std::chrono::steady_clock::now();
    auto fut = blocking.done->get_future();
    ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
    EXPECT_LT(fut.get() - closedAt, 1s);
    // The runner is free again as soon as the job has returned.
    std::this_thread::sleep_for(50ms);
    auto r = roundTrip(svc.port, svc.post("/api/speed"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(second);
}

TEST(Service, JobDeadlineCancelsTheJob) {
    BlockingJob blocking;
    Service svc(blocking.job());  // 3 s deadline
    auto t0 = std::chrono::steady_clock::now();
    auto r = roundTrip(svc.port, svc.post("/api/audit"));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "No se pudo completar: tiempo de espera agotado\n");
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 6s);
}

TEST(Service, JobThatThrowsClosesWithoutReplyAndKeepsServing) {
    int calls = 0;
    Service svc([&](const nod::Ctx& ctx) -> nod::JobResult {
        if (calls++ == 0) throw std::runtime_error("fallo de prueba");
        return okAudit(ctx);
    });
    Conn c(svc.port);
    ASSERT_TRUE(c.send(svc.post("/api/audit")));
    EXPECT_FALSE(c.read(3s).ok);
    EXPECT_TRUE(c.closedByPeer(1s) || !c.read(100ms).ok);
    auto r = roundTrip(svc.port, svc.post("/api/audit"));
    EXPECT_EQ(r.status, 200);  // busy was cleared
}

TEST(Service, ExitRouteRepliesThenEndsAfterItsDelay) {
    Service svc(okAudit);
    auto t0 = std::chrono::steady_clock::now();
    auto r = roundTrip(svc.port, svc.post("/api/exit"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(svc.ended, 0);  // the reply came before the end
    for (int i = 0; i < 100 && svc.ended == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(svc.ended, 1);
    EXPECT_GE(svc.endedAt - t0, 240ms);
}

TEST(Service, MalformedRequestGets400AndServiceGoesOn) {
    Service svc(okAudit);
    auto r = roundTrip(svc.port, "NOT A REQUEST\r\n\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(roundTrip(svc.port, head("GET", "/", svc.port)).status, 200);
}

}  // namespace

namespace {

void* nothing(void*) { return nullptr; }

}  // namespace

TEST(ExitRoute, EndsAtOnceWhenItsTaskCannotStart) {
    // In a child process of a user with no process to spare (its own is
    // the one it may have), no thread can start: the route then ends the
    // program at once, within the request, rather than never.
    const std::string uid = nodtest::unusedUid(61000);
    ASSERT_FALSE(uid.empty());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit one{1, 1};
        if (::setgid(65534) != 0 || ::setuid(static_cast<uid_t>(std::stoul(uid))) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &one) != 0)
            ::_exit(3);
        pthread_t t;
        if (::pthread_create(&t, nullptr, nothing, nullptr) == 0) ::_exit(4);  // threads still start
        bool ended = false;
        auto handler = nod::exitHandler(10s, {nullptr, [&] { ended = true; }});
        nod::Response res;
        nod::Request req;
        handler(res, req);
        ::_exit(ended ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no such user could be made, 4: a thread could still start, 1: not ended";
}
