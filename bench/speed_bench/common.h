// What the speed benchmarks share: curl run the way the program makes its
// requests, medians, and a link shaped with tbf between two namespaces.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/support/netns.h"
#include "base/context.h"
#include "speed/speed.h"

namespace bench {

// A job's context: the program's own deadline of 65 s.
nod::Ctx job();
// This process's processor time so far, user and system, in seconds.
double cpuSeconds();
// curl's output for `args`, run in the namespace `netns` when given.
std::string runCurl(const std::string& args, const std::string& netns = "");
// The numbers of a text separated by white space.
std::vector<double> numbers(const std::string& text);
// The two upload bodies of a speed test, random, as DIR/up2 and DIR/up3.
void writeUploadBodies(const std::string& dir);
// curl's own figures for the counted transfers of one test, on one
// connection (download, upload in Mbit/s); the bodies up2 and up3 in `dir`.
std::pair<double, double> curlFigures(const nod::SpeedSettings& s, const std::string& dir, bool http1 = false,
                                      const std::string& netns = "");
double median(std::vector<double> v);
// How far `a` is above `b`, in per cent.
double ratio(double a, double b);

// Single transfers timed one by one, ours and curl's, on one warm
// connection each: the median duration of `n` downloads of 8 MiB and of
// `n` uploads of 2 MiB, in milliseconds. A whole speed test counts only two
// of each, so a link's occasional loss moves its figures by several per
// cent; the medians show what the client itself adds.
struct Medians {
    double down = 0, up = 0;
};

Medians ourMedians(const nod::SpeedSettings& s, int n);
Medians curlMedians(const nod::SpeedSettings& s, const std::string& dir, bool http1, const std::string& netns, int n);

// Two namespaces, a client's and a server's, joined by a link shaped with
// tbf to `mbit` both ways; the server at 10.203.NET.1, the client at .2.
// The token bucket holds `burst` bytes, by default a hundredth of a second
// at the rate and at least 64 KiB; NODRELLA_BENCH_BURST sets it for every
// link.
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

}  // namespace bench
