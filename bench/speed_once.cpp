// One whole speed test, as the program runs it, against the service at an
// endpoint; prints the download and upload figures (Mbit/s) and the spans
// of the two counted downloads and the two uploads (ms), or the failure.
// The link comparisons run it beside curl (bench/link-speed.sh), under wine
// for the Windows build.
//   speed_once ENDPOINT CA_FILE [HOST:PORT:ADDRESS]
#include <cstdio>
#include <vector>

#include "base/memory.h"
#include "speed/speed.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("speed_once ENDPOINT CA_FILE [HOST:PORT:ADDRESS]\n", stderr);
        return 2;
    }
    // The allocator as the program sets it at start (its mmap threshold
    // decides where each request's buffers come from).
    nod::boundAllocator();
    nod::SpeedSettings s;
    s.testEndpoint = argv[1];
    s.client.caFile = argv[2];
    if (argc > 3) s.client.resolve.push_back(argv[3]);
    nod::HttpClient client(s.client);
    auto ctx = nod::Context::withTimeout(nod::Context::background(), std::chrono::seconds(65));
    // Every reading of the clock, in order: the counted steps' spans are the
    // last eight, start and end of the two downloads, then of the two uploads.
    auto deps = nod::systemSpeedDeps(client);
    std::vector<nod::Clock::time_point> readings;
    deps.clock = [clock = deps.clock, &readings] {
        auto r = clock();
        readings.push_back(r.monotonic);
        return r;
    };
    auto r = nod::speed(ctx, s, deps);
    if (r.err) {
        std::printf("failed: %s\n", r.err.message().c_str());
        return 1;
    }
    std::printf("%.1f %.1f", r.record.DownloadMbps, r.record.UploadMbps);
    const std::size_t n = readings.size();
    for (std::size_t i = n >= 8 ? n - 8 : n; i + 1 < n; i += 2)
        std::printf(" %.1f", std::chrono::duration<double, std::milli>(readings[i + 1] - readings[i]).count());
    std::printf("\n");
    return 0;
}
