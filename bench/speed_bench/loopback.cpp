// 1 and 2: on loopback, what `speed` reports beside what curl's
// command-line tool measures for the same transfers from the same service;
// then the client's processor seconds per GiB received.
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../tests/support/test_service.h"
#include "speed_bench/common.h"
#include "speed_bench/runs.h"
#include "base/service_terms.h"

namespace bench {

// Each round runs our test and then curl's against the same service, one after the other, so they
// don't compete for the processor. A failed speed run ends the whole function, without the mean or
// the CPU figure.
void loopback(int rounds) {
    nodtest::TestService svc;
    if (!svc.ok()) {
        std::puts("the test service did not start");
        return;
    }
    auto s = svc.settings();
    std::string dir = svc.dir();
    // Written once; curlFigures sends the same two files in every round.
    writeUploadBodies(dir);
    nod::HttpClient client(s.client);
    std::printf("Loopback, HTTP/2, %d rounds (speed / curl):\n", rounds);
    double sd = 0, su = 0, cd = 0, cu = 0;
    for (int i = 0; i < rounds; ++i) {
        // A new job() each time gives every round its own 65 s.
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
    // A ratio of sums, not a mean of each round's ratio: 900 and 1100 against 1000 and 1000 gives
    // 1.00.
    std::printf("  mean ratio speed/curl: download %.2f, upload %.2f\n", sd / cd, su / cu);

    // CPU cost of receiving: 128 downloads of 8 MiB through the client.
    const int n = 128;
    // Read after the rounds, so that their processor time stays out of the difference.
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        auto [res, err] = client.request(job(), "GET",
                                         s.testEndpoint + "?mode=download&bytes=" +
                                             std::to_string(nod::terms::kDownloadBytes) + "&n=1");
        if (err) break;
        // Adds what was really read, so the cost per GiB still fits if the loop stops early.
        bytes += res.read(nod::terms::kDownloadBytes + 1).count;
    }
    double cpu = cpuSeconds() - c0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 128 downloads of 8 MiB come to exactly 1 GiB.
    double gib = static_cast<double>(bytes) / (1 << 30);
    std::printf("  client CPU: %.3f s per GiB received (%.2f GiB in %.2f s wall)\n", cpu / gib, gib, wall);
}

}  // namespace bench
