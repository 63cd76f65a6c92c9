// Speed test accuracy and cost, against the local test service:
//  1. on loopback, what `speed` reports beside what curl's command-line
//     tool measures for the same transfers from the same service;
//  2. the client's CPU seconds per GiB received;
//  3. between two network namespaces joined by a link shaped with tbf to
//     20, 100, 400 and 1000 Mbit/s, over HTTP/2 and over HTTP/1.1: the
//     reported figures against the shaped rate and against curl's on the
//     same link, and how often the client's transfer loop waited out its cap
//     once data flowed (it should never);
//  4. with NODRELLA_BENCH_NGINX=1 instead: against the deployable nginx
//     service (deploy/) on a 1 Gbit/s link over HTTP/2, interleaved rounds
//     of one whole speed test and of curl doing the same eleven requests on
//     one connection, its figures computed the same way; the medians.
//     NODRELLA_BENCH_READY_BODIES=1 adds the program with its upload bodies
//     made in advance; NODRELLA_BENCH_BURST=BYTES sets the links' bucket.
//   build/bench/speed_bench [rounds]
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/child.h"
#include "../tests/support/netns.h"
#include "../tests/support/scoped.h"
#include "../tests/support/test_service.h"
#include "base/process.h"
#include "speed/speed.h"

using namespace std::chrono_literals;

namespace {

nod::Ctx job() { return nod::Context::withTimeout(nod::Context::background(), 65s); }

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string runCurl(const std::string& args, const std::string& netns = "") {
    std::string out;
    std::string prefix = netns.empty() ? "" : "ip netns exec " + netns + " ";
    FILE* p = ::popen((prefix + "curl -s " + args).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// curl's own figures for the counted transfers of one test, on one
// connection: the 1 MiB warm-up, then two 8 MiB downloads; two uploads,
// without Expect: 100-continue (the program never waits for it).
std::pair<double, double> curlFigures(const nod::SpeedSettings& s, const std::string& dir, bool http1 = false,
                                      const std::string& netns = "") {
    std::string common = std::string(http1 ? "--http1.1" : "--http2") + " --cacert " + s.client.caFile + " --resolve " +
                         s.client.resolve[0] + " -H 'Cache-Control: no-store' -w '%{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint;
    std::string down = common + "-o /dev/null " + base + "?mode=download&bytes=1048576&n=1' ";
    for (int i = 0; i < 2; ++i)
        down += "--next " + common + "-o /dev/null " + base + "?mode=download&bytes=8388608&n=1' ";
    auto dt = numbers(runCurl(down, netns));
    // The uploads follow a download on the same connection, as in a test.
    std::string up = common + "-o /dev/null " + base + "?mode=download&bytes=1048576&n=1' ";
    for (const char* f : {"up2", "up3"}) {
        up += "--next " + common +
              "-o /dev/null -H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary @" + dir + "/" + f +
              " " + base + "?mode=upload&n=1' ";
    }
    auto ut = numbers(runCurl(up, netns));
    if (dt.size() != 3 || ut.size() != 3) return {0, 0};
    return {16777216.0 * 8 / (dt[1] + dt[2]) / 1e6, 5242880.0 * 8 / (ut[1] + ut[2]) / 1e6};
}

void loopback(int rounds) {
    nodtest::TestService svc;
    if (!svc.ok()) {
        std::puts("the test service did not start");
        return;
    }
    auto s = svc.settings();
    std::string dir = svc.dir();
    std::system(
        ("head -c 2097152 /dev/urandom > " + dir + "/up2; head -c 3145728 /dev/urandom > " + dir + "/up3").c_str());
    nod::HttpClient client(s.client);
    std::printf("Loopback, HTTP/2, %d rounds (speed / curl):\n", rounds);
    double sd = 0, su = 0, cd = 0, cu = 0;
    for (int i = 0; i < rounds; ++i) {
        auto r = nod::speed(job(), s, nod::systemSpeedDeps(client));
        if (r.err) {
            std::printf("  speed failed: %s\n", r.err.message().c_str());
            return;
        }
        auto [d, u] = curlFigures(s, dir);
        std::printf("  download %8.1f / %8.1f Mbit/s   upload %8.1f / %8.1f Mbit/s   latency %.1f ms\n",
                    r.record.DownloadMbps, d, r.record.UploadMbps, u, r.record.HttpLatencyMs);
        sd += r.record.DownloadMbps, su += r.record.UploadMbps, cd += d, cu += u;
    }
    std::printf("  mean ratio speed/curl: download %.2f, upload %.2f\n", sd / cd, su / cu);

    // CPU cost of receiving: 128 downloads of 8 MiB through the client.
    const int n = 128;
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        auto [res, err] = client.request(job(), "GET", s.testEndpoint + "?mode=download&bytes=8388608&n=1");
        if (err) break;
        bytes += res.read(8388609).count;
    }
    double cpu = cpuSeconds() - c0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double gib = static_cast<double>(bytes) / (1 << 30);
    std::printf("  client CPU: %.3f s per GiB received (%.2f GiB in %.2f s wall)\n", cpu / gib, gib, wall);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Single transfers timed one by one, ours and curl's, on one warm
// connection each: the median duration of `n` downloads of 8 MiB and of
// `n` uploads of 2 MiB, in milliseconds. A whole speed test counts only two
// of each, so a link's occasional loss moves its figures by several per
// cent; the medians show what the client itself adds.
struct Medians {
    double down = 0, up = 0;
};

Medians ourMedians(const nod::SpeedSettings& s, int n) {
    nod::HttpClient c(s.client);
    auto ctx = job();
    auto timed = [&](const std::string& method, const std::string& query, const std::string* body, std::int64_t limit) {
        auto t0 = std::chrono::steady_clock::now();
        auto [res, err] = c.request(ctx, method, s.testEndpoint + query, body);
        if (err) return 0.0;
        res.read(limit);
        res.close();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    timed("GET", "?mode=download&bytes=1048576&n=1", nullptr, 1048577);
    std::vector<double> down, up;
    for (int i = 0; i < n; ++i) down.push_back(timed("GET", "?mode=download&bytes=8388608&n=1", nullptr, 8388609));
    std::string body(2097152, 'u');
    for (int i = 0; i < n; ++i) up.push_back(timed("POST", "?mode=upload&n=1", &body, 2048));
    return {median(down), median(up)};
}

Medians curlMedians(const nod::SpeedSettings& s, const std::string& dir, bool http1, const std::string& netns, int n) {
    std::string common = std::string(http1 ? "--http1.1" : "--http2") + " --cacert " + s.client.caFile + " --resolve " +
                         s.client.resolve[0] + " -H 'Cache-Control: no-store' -o /dev/null -w '%{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint;
    std::string cmd = common + base + "?mode=download&bytes=1048576&n=1' ";
    for (int i = 0; i < n; ++i) cmd += "--next " + common + base + "?mode=download&bytes=8388608&n=1' ";
    for (int i = 0; i < n; ++i)
        cmd += "--next " + common + "-H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary @" + dir +
               "/up2 " + base + "?mode=upload&n=1' ";
    auto t = numbers(runCurl(cmd, netns));
    if (t.size() != static_cast<std::size_t>(2 * n + 1)) return {};
    for (auto& v : t) v *= 1000;
    return {median({t.begin() + 1, t.begin() + 1 + n}), median({t.begin() + 1 + n, t.end()})};
}

// Two namespaces, a client's and a server's, joined by a link shaped with
// tbf to `mbit` both ways; the server at 10.203.NET.1, the client at .2.
// The token bucket holds `burst` bytes, by default a hundredth of a second
// at the rate; NODRELLA_BENCH_BURST sets it for every link.
struct ShapedLink {
    ShapedLink(const std::string& tag, int net, int mbit, long burst = 0)
        : id(std::to_string(::getpid())),
          client("nodr-" + tag + "c-" + id),
          server("nodr-" + tag + "s-" + id),
          serverAddress("10.203." + std::to_string(net) + ".1") {
        const std::string prefix = "10.203." + std::to_string(net) + ".";
        const std::string ifc = "n" + tag + "c" + id, ifs = "n" + tag + "s" + id;
        if (!nodtest::link(client, ifc, prefix + "2/24", server, ifs, prefix + "1/24")) return;
        burstBytes = burst ? burst : std::max<long>(64 * 1024, static_cast<long>(mbit) * 1000000 / 8 / 100);
        if (const char* b = std::getenv("NODRELLA_BENCH_BURST")) burstBytes = std::atol(b);
        std::string tbf = " root tbf rate " + std::to_string(mbit) + "mbit burst " + std::to_string(burstBytes) +
                          " latency 50ms";
        std::string tc = nodtest::ipTool();
        tc = tc.substr(0, tc.rfind('/')) + "/tc";
        std::system(("ip netns exec " + client.name() + " " + tc + " qdisc add dev " + ifc + tbf).c_str());
        std::system(("ip netns exec " + server.name() + " " + tc + " qdisc add dev " + ifs + tbf).c_str());
        ok = true;
    }
    std::string id;
    nodtest::Netns client, server;
    std::string serverAddress;
    long burstBytes = 0;
    bool ok = false;
};

void shaped(int mbit, bool http1, int rounds) {
    ShapedLink link("s", 2, mbit);
    if (!link.ok) {
        std::puts("could not link the namespaces");
        return;
    }
    auto& client = link.client;
    auto& server = link.server;
    nodtest::TestService svc(http1 ? nodtest::Protocols::http1Only : nodtest::Protocols::http2AndHttp1, server.name(),
                             link.serverAddress);
    if (!svc.ok()) {
        std::puts("the test service did not start");
        return;
    }
    auto s = svc.settings();
    std::string dir = svc.dir();
    std::system(
        ("head -c 2097152 /dev/urandom > " + dir + "/up2; head -c 3145728 /dev/urandom > " + dir + "/up3").c_str());
    double sd = 0, su = 0, cd = 0, cu = 0;
    long stalls = 0;
    for (int i = 0; i < rounds; ++i) {
        nod::SpeedResult r;
        client.inside([&] {
            nod::HttpClient c(s.client);
            r = nod::speed(job(), s, nod::systemSpeedDeps(c));
            stalls += c.capWaits();
        });
        if (r.err) {
            std::printf("  %4d Mbit/s %s: failed: %s\n", mbit, http1 ? "HTTP/1.1" : "HTTP/2  ",
                        r.err.message().c_str());
            return;
        }
        auto [d, u] = curlFigures(s, dir, http1, client.name());
        sd += r.record.DownloadMbps, su += r.record.UploadMbps, cd += d, cu += u;
    }
    sd /= rounds, su /= rounds, cd /= rounds, cu /= rounds;
    Medians ours, theirs;
    client.inside([&] { ours = ourMedians(s, 15); });
    theirs = curlMedians(s, dir, http1, client.name(), 15);
    std::printf(
        "  %4d Mbit/s %s: download %7.1f (%5.1f %% of the rate, %5.1f %% of curl's %7.1f)  "
        "upload %7.1f (%5.1f %%, %5.1f %% of curl's %7.1f)  stalls %ld\n"
        "                        single transfers, median of 15: 8 MiB down %6.1f ms (curl %6.1f, %+5.1f %%), "
        "2 MiB up %6.1f ms (curl %6.1f, %+5.1f %%)\n",
        mbit, http1 ? "HTTP/1.1" : "HTTP/2  ", sd, 100 * sd / mbit, 100 * sd / cd, cd, su, 100 * su / mbit,
        100 * su / cu, cu, stalls, ours.down, theirs.down, 100 * (ours.down / theirs.down - 1), ours.up, theirs.up,
        100 * (ours.up / theirs.up - 1));
}

double ratio(double a, double b) { return b > 0 ? 100 * (a / b - 1) : 0; }

// The deployable service under the service host name at 10.203.3.1:8443 in
// the server's namespace, over a link shaped to `mbit`.
void versusCurlOnNginx(int mbit, int rounds) {
    // A bucket of half a millisecond at 1 Gbit/s. A link whose bucket refills
    // while it idles passes more than its rate after a pause; the program
    // pauses to make each upload body (untimed, as it must) where curl goes
    // straight on, so with a bucket of 10 ms the program's uploads came out
    // 7 % over curl's, at up to 1130 Mbit/s, and with its bodies made in
    // advance within 1.3 % of curl's.
    ShapedLink link("n", 3, mbit, 64 * 1024);
    if (!link.ok) {
        std::puts("could not link the namespaces");
        return;
    }
    auto& client = link.client;
    auto& server = link.server;

    nodtest::ScopedTempDir dir;
    const std::string src = NODRELLA_SOURCE_DIR, host = nod::kServiceHost;
    if (std::system(
            (src + "/tests/service/make-certs.sh " + dir.path() + " " + host + " " + link.serverAddress).c_str()) != 0)
        return;
    std::vector<std::string> argv = {nodtest::ipTool(), "netns", "exec", server.name()};
    if (const char* cpu = std::getenv("NODRELLA_SERVICE_CPU")) argv.insert(argv.end(), {"/usr/bin/taskset", "-c", cpu});
    for (const std::string& a : {src + "/deploy/run-test-service.sh", std::string("--cert"), dir.path() + "/server.pem",
                                 std::string("--key"), dir.path() + "/server.key", std::string("--port"),
                                 std::string("8443"), std::string("--address"), link.serverAddress})
        argv.push_back(a);
    nodtest::Child nginx(argv);
    if (!nginx.readLine(10s)) {
        std::puts("the nginx service did not start");
        return;
    }
    auto s = nodtest::serviceSettings(8443, link.serverAddress, dir.path() + "/ca.pem");
    std::system(
        ("head -c 2097152 /dev/urandom > " + dir.path() + "/up2; head -c 3145728 /dev/urandom > " + dir.path() + "/up3")
            .c_str());
    // curl: the speed test's sequence on one connection.
    std::string common = "--http2 --cacert " + s.client.caFile + " --resolve " + s.client.resolve[0] +
                         " -H 'Cache-Control: no-store' -o /dev/null -w '%{response_code} %{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint, cmd;
    for (int i = 0; i < 6; ++i) cmd += (i ? "--next " : "") + common + base + "?mode=ping&n=1' ";
    for (const char* bytes : {"1048576", "8388608", "8388608"})
        cmd += "--next " + common + base + "?mode=download&bytes=" + bytes + "&n=1' ";
    for (const char* f : {"up2", "up3"})
        cmd += "--next " + common + "-H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary @" +
               dir.path() + "/" + f + " " + base + "?mode=upload&n=1' ";
    for (int wait = 0; wait < 50 && numbers(runCurl(common + base + "?mode=ping&n=1'", client.name())).empty(); ++wait)
        std::this_thread::sleep_for(100ms);

    // The contenders of a round, each with its series of figures: the
    // program; with NODRELLA_BENCH_READY_BODIES, the program again with its
    // upload bodies copied from bytes made once, so that it does not pause
    // (about 12 and 18 ms here) to make them before each upload; curl.
    struct Series {
        const char* name;
        std::function<std::optional<std::pair<double, double>>()> run;
        std::vector<double> down, up;
    };
    auto program = [&](bool readyBodies) {
        return [&, readyBodies]() -> std::optional<std::pair<double, double>> {
            nod::SpeedResult r;
            client.inside([&] {
                nod::HttpClient c(s.client);
                auto deps = nod::systemSpeedDeps(c);
                if (readyBodies) {
                    static const std::string made = [] {
                        std::string bytes(3145728, '\0');
                        std::ifstream("/dev/urandom", std::ios::binary)
                            .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                        return bytes;
                    }();
                    deps.random = [](void* p, std::size_t n) {
                        std::memcpy(p, made.data(), std::min(n, made.size()));
                        return nod::Error{};
                    };
                }
                r = nod::speed(job(), s, deps);
            });
            if (r.err) {
                std::printf("  speed failed: %s\n", r.err.message().c_str());
                return std::nullopt;
            }
            return std::pair{r.record.DownloadMbps, r.record.UploadMbps};
        };
    };
    auto curl = [&]() -> std::optional<std::pair<double, double>> {
        auto v = numbers(runCurl(cmd, client.name()));  // status, seconds; eleven times
        bool ok = v.size() == 22;
        for (std::size_t k = 0; ok && k < v.size(); k += 2) ok = v[k] == 200;
        if (!ok) {
            std::puts("  curl failed");
            return std::nullopt;
        }
        auto t = [&](int k) { return v[2 * k + 1]; };
        return std::pair{16777216.0 * 8 / (t(7) + t(8)) / 1e6, 5242880.0 * 8 / (t(9) + t(10)) / 1e6};
    };
    std::vector<Series> series;
    series.push_back({"program", program(false), {}, {}});
    if (std::getenv("NODRELLA_BENCH_READY_BODIES")) series.push_back({"ready bodies", program(true), {}, {}});
    series.push_back({"curl", curl, {}, {}});

    std::printf("nginx service, %d Mbit/s (tbf burst %ld bytes), HTTP/2, %d interleaved rounds, download and upload:\n",
                mbit, link.burstBytes, rounds);
    for (int i = 0; i < rounds; ++i) {
        std::printf("  %2d", i + 1);
        // Each round starts with the next contender in turn; a round in
        // which one fails counts for none.
        std::vector<std::optional<std::pair<double, double>>> got(series.size());
        for (std::size_t k = 0; k < series.size(); ++k) {
            std::size_t which = (i + k) % series.size();
            got[which] = series[which].run();
            if (got[which]) std::printf("   %s %7.1f %7.1f", series[which].name, got[which]->first, got[which]->second);
        }
        if (std::all_of(got.begin(), got.end(), [](const auto& g) { return g.has_value(); })) {
            for (std::size_t k = 0; k < series.size(); ++k) {
                series[k].down.push_back(got[k]->first);
                series[k].up.push_back(got[k]->second);
            }
        } else {
            std::printf("   (round left out)");
        }
        std::printf("\n");
        std::fflush(stdout);
        // The service lets 5 requests a second through from one address
        // (and a burst of 40): each contender sends 11 a round.
        std::this_thread::sleep_for(std::chrono::milliseconds(2300 * series.size()));
    }
    nginx.terminate(5s);  // the script stops nginx on its way out
    const auto& theirs = series.back();
    // Against curl: the ratio of the medians, and the median of each
    // round's ratio (the link's speed drifts between rounds; a round's
    // contenders share its state).
    auto paired = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) r.push_back(ratio(a[k], b[k]));
        return median(r);
    };
    std::printf("Medians (Mbit/s), against curl's median and (in brackets) the median of the rounds' ratios:\n");
    for (const auto& one : series) {
        double d = median(one.down), u = median(one.up);
        std::printf("  %-12s download %7.1f %+5.1f %% (%+5.1f %%)   upload %7.1f %+5.1f %% (%+5.1f %%)\n", one.name, d,
                    ratio(d, median(theirs.down)), paired(one.down, theirs.down), u, ratio(u, median(theirs.up)),
                    paired(one.up, theirs.up));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bool shapedOnly = std::getenv("NODRELLA_BENCH_RATES") != nullptr;
    // The service on the first processor, the clients (ours and curl) on
    // the second, so that neither measures the other's work.
    if (::sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
        ::setenv("NODRELLA_SERVICE_CPU", "0", 1);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(1, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    if (std::getenv("NODRELLA_BENCH_NGINX")) {
        if (!nodtest::netnsAvailable()) {
            std::puts("needs root and network namespaces");
            return 0;
        }
        versusCurlOnNginx(1000, rounds);
        return 0;
    }
    if (!shapedOnly) loopback(rounds);
    if (!nodtest::netnsAvailable()) {
        std::puts("shaped links need root and network namespaces");
        return 0;
    }
    std::printf("Shaped link (tbf) between two namespaces, mean of %d rounds, against the rate and curl:\n", rounds);
    // NODRELLA_BENCH_RATES="400 1000" measures those rates only.
    std::vector<int> rates = {20, 100, 400, 1000};
    if (const char* only = std::getenv("NODRELLA_BENCH_RATES")) {
        rates.clear();
        for (double r : numbers(only)) rates.push_back(static_cast<int>(r));
    }
    for (bool http1 : {false, true})
        for (int mbit : rates) shaped(mbit, http1, rounds);
    return 0;
}
