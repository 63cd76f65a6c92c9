// What the speed benchmarks share: curl run the way the program makes its
// requests, medians, and a link shaped with tbf between two namespaces.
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

#include "../../tests/support/child.h"
#include "../../tests/support/netns.h"
#include "../../tests/support/scoped.h"
#include "../../tests/support/test_service.h"
#include "base/process.h"
#include "speed/speed.h"
#include "base/service_terms.h"

using namespace std::chrono_literals;

#include "speed_bench/common.h"

namespace bench {

// The 65 s run from the moment of the call, so a context kept for several requests gives them one
// shared deadline.
nod::Ctx job() { return nod::Context::withTimeout(nod::Context::background(), 65s); }

// RUSAGE_SELF covers all threads of this process but not its children, so the curl runs add
// nothing here. Callers take the difference of two readings.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The command goes through a shell, which is why callers put quotes round URLs and headers. Only
// standard output comes back, and curl's exit status is dropped, so callers judge a run by how
// many numbers it printed. If the pipe can't be opened, the result is empty.
std::string runCurl(const std::string& args, const std::string& netns) {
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

// Must run before curlFigures, which sends both files, and curlMedians, which sends up2, with the
// same `dir`.
void writeUploadBodies(const std::string& dir) {
    std::system(("head -c " + std::to_string(nod::terms::kUploadBytes[0]) + " /dev/urandom > " + dir +
                 "/up2; head -c " + std::to_string(nod::terms::kUploadBytes[1]) + " /dev/urandom > " + dir + "/up3")
                    .c_str());
}

// Reading stops at the first token that is not a number: "0.1 0.2 x 0.3" gives two values.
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
std::pair<double, double> curlFigures(const nod::SpeedSettings& s, const std::string& dir, bool http1,
                                      const std::string& netns) {
    // curl forgets its options at each --next, so this string is repeated for every transfer. Only
    // the first entry of `resolve` is used, and it must exist. The bodies go to /dev/null, which
    // leaves just one time per line for numbers().
    std::string common = std::string(http1 ? "--http1.1" : "--http2") + " --cacert " + s.client.caFile + " --resolve " +
                         s.client.resolve[0] + " -H 'Cache-Control: no-store' -w '%{time_total}\\n' ";
    // The quote opened here is closed after the query, so the shell doesn't take & as its own
    // operator.
    std::string base = "'" + s.testEndpoint;
    std::string down = common + "-o /dev/null " + base +
                       "?mode=download&bytes=" + std::to_string(nod::terms::kWarmUpBytes) + "&n=1' ";
    for (int i = 0; i < 2; ++i)
        down += "--next " + common + "-o /dev/null " + base +
                "?mode=download&bytes=" + std::to_string(nod::terms::kDownloadBytes) + "&n=1' ";
    auto dt = numbers(runCurl(down, netns));
    // The uploads follow a download on the same connection, as in a test.
    std::string up = common + "-o /dev/null " + base +
                     "?mode=download&bytes=" + std::to_string(nod::terms::kWarmUpBytes) + "&n=1' ";
    for (const char* f : {"up2", "up3"}) {
        // --data-binary sends the file byte for byte, where plain --data would strip line breaks
        // from the random body.
        up += "--next " + common +
              "-o /dev/null -H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary @" + dir + "/" + f +
              " " + base + "?mode=upload&n=1' ";
    }
    auto ut = numbers(runCurl(up, netns));
    if (dt.size() != 3 || ut.size() != 3) return {0, 0};
    // Index 0 is the warm-up and is left out. The sizes are literals, two downloads of 8 MiB and 5
    // MiB of uploads, so they must change along with kDownloadBytes and kUploadBytes. Two
    // downloads of 0.08 s each give 134217728 bits / 0.16 s, about 839 Mbit/s.
    return {16777216.0 * 8 / (dt[1] + dt[2]) / 1e6, 5242880.0 * 8 / (ut[1] + ut[2]) / 1e6};
}

// Takes a copy, so sorting leaves the caller's order alone. {5, 1, 3} gives 3; {1, 2, 3, 10} gives
// the mean of the middle two, 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Medians ourMedians(const nod::SpeedSettings& s, int n) {
    nod::HttpClient c(s.client);
    // One deadline covers the warm-up and all 2n transfers, so a large `n` on a slow link must
    // still fit in 65 s.
    auto ctx = job();
    auto timed = [&](const std::string& method, const std::string& query, const std::string* body, std::int64_t limit) {
        auto t0 = std::chrono::steady_clock::now();
        auto [res, err] = c.request(ctx, method, s.testEndpoint + query, body);
        // Written 0.0 because the lambda's return type is deduced, and both returns must be
        // double.
        if (err) return 0.0;
        res.read(limit);
        res.close();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    // The result is dropped: this request only warms the connection. The read limit is one byte
    // more than was asked for, so a body of the right size never reaches it.
    timed("GET", "?mode=download&bytes=" + std::to_string(nod::terms::kWarmUpBytes) + "&n=1", nullptr,
          nod::terms::kWarmUpBytes + 1);
    std::vector<double> down, up;
    for (int i = 0; i < n; ++i)
        down.push_back(timed("GET", "?mode=download&bytes=" + std::to_string(nod::terms::kDownloadBytes) + "&n=1",
                             nullptr, nod::terms::kDownloadBytes + 1));
    // As long as up2, so both clients upload the same amount.
    std::string body(static_cast<std::size_t>(nod::terms::kUploadBytes[0]), 'u');
    for (int i = 0; i < n; ++i) up.push_back(timed("POST", "?mode=upload&n=1", &body, 2048));
    return {median(down), median(up)};
}

Medians curlMedians(const nod::SpeedSettings& s, const std::string& dir, bool http1, const std::string& netns, int n) {
    std::string common = std::string(http1 ? "--http1.1" : "--http2") + " --cacert " + s.client.caFile + " --resolve " +
                         s.client.resolve[0] + " -H 'Cache-Control: no-store' -o /dev/null -w '%{time_total}\\n' ";
    std::string base = "'" + s.testEndpoint;
    std::string cmd = common + base + "?mode=download&bytes=" + std::to_string(nod::terms::kWarmUpBytes) + "&n=1' ";
    for (int i = 0; i < n; ++i)
        cmd += "--next " + common + base + "?mode=download&bytes=" + std::to_string(nod::terms::kDownloadBytes) +
               "&n=1' ";
    for (int i = 0; i < n; ++i)
        cmd += "--next " + common + "-H 'Content-Type: application/octet-stream' -H 'Expect:' --data-binary @" + dir +
               "/up2 " + base + "?mode=upload&n=1' ";
    auto t = numbers(runCurl(cmd, netns));
    // One time for the warm-up, then n downloads, then n uploads. With n = 5 that is 11 values:
    // t[1] to t[5] are downloads, t[6] to t[10] uploads. Any other count gives zero medians.
    if (t.size() != static_cast<std::size_t>(2 * n + 1)) return {};
    // curl reports seconds; ourMedians gives milliseconds.
    for (auto& v : t) v *= 1000;
    return {median({t.begin() + 1, t.begin() + 1 + n}), median({t.begin() + 1 + n, t.end()})};
}

// 110 against 100 gives 10, 95 against 100 gives -5. A `b` of zero gives 0 instead of a division
// by zero.
double ratio(double a, double b) { return b > 0 ? 100 * (a / b - 1) : 0; }

}  // namespace bench
