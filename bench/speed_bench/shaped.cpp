// 3: between two network namespaces joined by a link shaped with tbf, one
// rate and protocol: the reported figures against the shaped rate and
// against curl's on the same link, single transfers' medians, and how
// often the client's transfer loop waited out its cap once data flowed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tests/support/test_service.h"
#include "speed_bench/common.h"
#include "speed_bench/runs.h"
#include "base/service_terms.h"

namespace bench {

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
    writeUploadBodies(dir);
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

}  // namespace bench
