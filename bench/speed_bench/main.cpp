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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../../tests/support/netns.h"
#include "speed_bench/common.h"
#include "speed_bench/runs.h"

using namespace bench;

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
