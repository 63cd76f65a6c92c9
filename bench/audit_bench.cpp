// Duration of one audit and the program's peak memory, with the whole
// program inside network namespaces that this run creates: one with
// nothing but loopback, one whose default route leads to a fake router.
//   build/bench/audit_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "../tests/support/program.h"
#include "../tests/support/http_client.h"
#include "../tests/support/netns.h"
#include "speed/speed.h"

using namespace std::chrono_literals;

namespace {

// Gives -1 when the status file cannot be opened or has no VmHWM line. The kernel drops that line
// with the process's memory, so the process must still be running.
long peakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // stol skips the padding and stops at the unit: "VmHWM:   5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Needs rounds of at least 1, since the mean divides by it. Each call starts a program of its own,
// so one scenario's peak memory does not carry into the next.
void measure(const char* label, const nodtest::Netns& ns, int rounds) {
    nodtest::Program prog({{"PATH=/usr/bin:/bin"}, &ns});
    if (!prog.port() || prog.token().empty()) {
        std::printf("%s: the program did not start\n", label);
        return;
    }
    double best = 1e9, total = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        status = prog.post("/api/audit").status;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (status != 200) std::printf("%s: status %d\n", label, status);
        best = std::min(best, ms);
        total += ms;
    }
    // The process is `ip netns exec`, which has become the program itself.
    pid_t pid = 0;
    {
        // The main thread's id equals the process id, so this lists the children that thread
        // started, and the first is taken. An empty list leaves pid at 0, printed as -1 KiB.
        std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
        in >> pid;
    }
    std::printf("%-28s audit %8.1f ms (best of %d), mean %8.1f ms, peak memory %ld KiB\n", label, best, rounds,
                total / rounds, pid ? peakKiB(pid) : -1L);
    prog.exit();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi, then one round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!nodtest::netnsAvailable()) {
        std::puts("audit_bench needs root and network namespaces");
        return 1;
    }
    const std::string id = std::to_string(::getpid());
    {
        nodtest::Netns ns("nodr-blo-" + id);
        nodtest::isolateResolver(ns, "");
        measure("loopback only", ns, rounds);
    }
    {
        nodtest::Netns host("nodr-bh-" + id), router("nodr-br-" + id);
        nodtest::link(host, "nbh" + id, "10.203.1.2/24", router, "nbr" + id, "10.203.1.1/24");
        host.ip("route add default via 10.203.1.1");
        nodtest::isolateResolver(host, "10.203.1.1 " + std::string(nod::kServiceHost) + "\n");
        // Held open until measure returns, so port 23 stays open through every round.
        int lfd = nodtest::listenInside(router, "10.203.1.1", 23);
        measure("fake router (telnet open)", host, rounds);
        ::close(lfd);
    }
    return 0;
}
