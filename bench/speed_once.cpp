// One whole speed test, as the program runs it, against the service at an
// endpoint; prints the download and upload figures (Mbit/s), or the
// failure. The Windows comparison with curl.exe runs it under wine
// (bench/windows-speed.sh).
//   speed_once ENDPOINT CA_FILE [HOST:PORT:ADDRESS]
#include <cstdio>

#include "speed/speed.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("speed_once ENDPOINT CA_FILE [HOST:PORT:ADDRESS]\n", stderr);
        return 2;
    }
    nod::SpeedSettings s;
    s.testEndpoint = argv[1];
    s.client.caFile = argv[2];
    if (argc > 3) s.client.resolve.push_back(argv[3]);
    nod::HttpClient client(s.client);
    auto ctx = nod::Context::withTimeout(nod::Context::background(), std::chrono::seconds(65));
    auto r = nod::speed(ctx, s, nod::systemSpeedDeps(client));
    if (r.err) {
        std::printf("failed: %s\n", r.err.message().c_str());
        return 1;
    }
    std::printf("%.1f %.1f\n", r.record.DownloadMbps, r.record.UploadMbps);
    return 0;
}
