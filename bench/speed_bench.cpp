// Speed test accuracy and cost, against the local test service:
//  1. on loopback, what `speed` reports beside what curl's command-line
//     tool measures for the same transfers from the same service;
//  2. the client's CPU seconds per GiB received;
//  3. between two network namespaces joined by a link shaped with tbf to
//     20, 100 and 400 Mbit/s, the reported figures against the shaped rate.
//   build/bench/speed_bench [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/netns.h"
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

std::string runCurl(const std::string& args) {
    std::string out;
    FILE* p = ::popen(("curl -s " + args).c_str(), "r");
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
// connection: the 1 MiB warm-up, then two 8 MiB downloads; two uploads.
std::pair<double, double> curlFigures(const nod::SpeedSettings& s, const std::string& dir) {
    std::string common = "--http2 --cacert " + s.client.caFile + " --resolve " + s.client.resolve[0] +
                         " -H 'Cache-Control: no-store' -w '%{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint;
    std::string down = common + "-o /dev/null " + base + "?mode=download&bytes=1048576&n=1' ";
    for (int i = 0; i < 2; ++i)
        down += "--next " + common + "-o /dev/null " + base + "?mode=download&bytes=8388608&n=1' ";
    auto dt = numbers(runCurl(down));
    std::string up;
    for (const char* f : {"up2", "up3"}) {
        if (!up.empty()) up += "--next ";
        up += common + "-o /dev/null -H 'Content-Type: application/octet-stream' --data-binary @" + dir + "/" +
              f + " " + base + "?mode=upload&n=1' ";
    }
    auto ut = numbers(runCurl(up));
    if (dt.size() != 3 || ut.size() != 2) return {0, 0};
    return {16777216.0 * 8 / (dt[1] + dt[2]) / 1e6, 5242880.0 * 8 / (ut[0] + ut[1]) / 1e6};
}

void loopback(int rounds) {
    nodtest::TestService svc;
    if (!svc.ok()) {
        std::puts("the test service did not start");
        return;
    }
    auto s = svc.settings();
    std::string dir = svc.dir();
    std::system(("head -c 2097152 /dev/urandom > " + dir + "/up2; head -c 3145728 /dev/urandom > " + dir + "/up3").c_str());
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

void shaped(int mbit) {
    const std::string id = std::to_string(::getpid());
    nodtest::Netns client("nodr-sc-" + id), server("nodr-ss-" + id);
    if (!nodtest::link(client, "nsc" + id, "10.203.2.2/24", server, "nss" + id, "10.203.2.1/24")) {
        std::puts("could not link the namespaces");
        return;
    }
    long burstBytes = std::max<long>(64 * 1024, static_cast<long>(mbit) * 1000000 / 8 / 100);
    std::string tbf = " root tbf rate " + std::to_string(mbit) + "mbit burst " + std::to_string(burstBytes) +
                      " latency 50ms";
    std::string tc = nodtest::ipTool();
    tc = tc.substr(0, tc.rfind('/')) + "/tc";
    std::system(("ip netns exec " + client.name() + " " + tc + " qdisc add dev nsc" + id + tbf).c_str());
    std::system(("ip netns exec " + server.name() + " " + tc + " qdisc add dev nss" + id + tbf).c_str());
    nodtest::TestService svc(false, server.name(), "10.203.2.1");
    if (!svc.ok()) {
        std::puts("the test service did not start");
        return;
    }
    auto s = svc.settings();
    nod::SpeedResult r;
    client.inside([&] {
        nod::HttpClient c(s.client);
        r = nod::speed(job(), s, nod::systemSpeedDeps(c));
    });
    if (r.err) {
        std::printf("  %4d Mbit/s: failed: %s\n", mbit, r.err.message().c_str());
        return;
    }
    std::printf("  %4d Mbit/s: download %7.1f (%5.1f %%)  upload %7.1f (%5.1f %%)  latency %.1f ms\n", mbit,
                r.record.DownloadMbps, 100 * r.record.DownloadMbps / mbit, r.record.UploadMbps,
                100 * r.record.UploadMbps / mbit, r.record.HttpLatencyMs);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    loopback(rounds);
    if (!nodtest::netnsAvailable()) {
        std::puts("shaped links need root and network namespaces");
        return 0;
    }
    std::puts("Shaped link (tbf) between two namespaces, reported against the shaped rate:");
    for (int mbit : {20, 100, 400}) shaped(mbit);
    return 0;
}
