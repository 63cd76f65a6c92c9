// 4: against the deployable nginx service (deploy/) on a shaped link,
// interleaved rounds of one whole speed test and of curl doing the same
// eleven requests on one connection, with the medians of both and of the
// rounds' own ratios.
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../../tests/support/child.h"
#include "../../tests/support/scoped.h"
#include "base/service_terms.h"
#include <string>

#include "../../tests/support/test_service.h"
#include "speed_bench/common.h"
#include "speed_bench/runs.h"

using namespace std::chrono_literals;

namespace bench {

// The deployable service under the service host name at 10.203.3.1:8443 in
// the server's namespace, over a link shaped to `mbit`.
void versusCurlOnNginx(int mbit, int rounds) {
    // A bucket of half a millisecond at 1 Gbit/s. A link whose bucket refills
    // while it idles passes more than its rate after a pause; the program
    // pauses to make each upload body (untimed, as it must) where curl goes
    // straight on, so a larger bucket reads the program's uploads over
    // curl's (bench/README.md has the figures).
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
    writeUploadBodies(dir.path());
    // curl: the speed test's sequence on one connection.
    std::string common = "--http2 --cacert " + s.client.caFile + " --resolve " + s.client.resolve[0] +
                         " -H 'Cache-Control: no-store' -o /dev/null -w '%{response_code} %{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint, cmd;
    for (int i = 0; i < 6; ++i) cmd += (i ? "--next " : "") + common + base + "?mode=ping&n=1' ";
    for (auto bytes : {nod::terms::kWarmUpBytes, nod::terms::kDownloadBytes, nod::terms::kDownloadBytes})
        cmd += "--next " + common + base + "?mode=download&bytes=" + std::to_string(bytes) + "&n=1' ";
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
                        std::string bytes(static_cast<std::size_t>(nod::terms::kUploadBytes[1]), '\0');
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

}  // namespace bench
