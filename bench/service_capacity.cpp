// What one node of the deployable test service (deploy/) holds: 1, 4, 16
// and 32 complete speed tests at once, each as the program makes them (its
// client and procedure, each test from an address of its own, as users
// are), against the service on loopback inside a network namespace of the
// run's own; and the same against nginx serving the same bytes as plain
// static files (the downloads from files, the pings and the upload
// acknowledgements from nginx itself, no JavaScript): the node's own limit.
// The service runs twice in each round: with the machine's caps per user
// loaded (deploy/nftables/test-service.nft, on the service's port) and
// without them; or, with --before DIR, this tree's service and the one of
// the deploy/ folder in DIR (another revision's, say from "git archive REV
// deploy"), each with its own caps loaded. Rounds alternate between the
// three (capped, uncapped or before, static, ...), the two services' order
// turned every round, so that a change of the machine's load favours none.
// Each round prints the per-test figures (median and lowest), the node's
// total (every test's 22 MiB over the round's wall time), and the nginx
// worker's CPU time and write calls per test; each round its ratios, each
// service to static, and the first service to the second. Then, for each
// number of tests, the medians over the rounds.
//   build/bench/service_capacity [rounds] [--before DIR]   (root, nft; 5 rounds by default)
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <optional>
#include <sstream>
#include <vector>

#include "../tests/support/child.h"
#include "../tests/support/netns.h"
#include "../tests/support/scoped.h"
#include "../tests/support/test_service.h"
#include "speed/speed.h"
#include "base/service_terms.h"

using namespace std::chrono_literals;

namespace {

constexpr double kTestBytes = 23068672;  // 17 MiB down, 5 MiB up
constexpr unsigned short kServicePort = 8443, kBeforePort = 8444, kStaticPort = 9443, kAckPort = 9444;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nginx worker of a master: its CPU time and its write calls so far.
struct Usage {
    double cpuSeconds = 0;
    long long writes = 0;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The one worker of the nginx whose master wrote `pidFile`, or 0.
pid_t workerOf(const std::string& pidFile) {
    long master = std::atol(slurp(pidFile).c_str());
    if (master <= 0) return 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string stat = slurp(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == master)
            return static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    }
    return 0;
}

// Its time on a processor (the scheduler's count, in nanoseconds) and its
// write calls (which count TLS records written and files sent alike).
Usage usageOf(pid_t worker) {
    Usage u;
    std::string dir = "/proc/" + std::to_string(worker);
    u.cpuSeconds = std::atof(slurp(dir + "/schedstat").c_str()) / 1e9;
    std::string io = slurp(dir + "/io");
    auto at = io.find("syscw:");
    if (at != std::string::npos) u.writes = std::atoll(io.c_str() + at + 6);
    return u;
}

struct Round {
    std::vector<double> down, up, latency;  // of the tests that completed
    int failed = 0;
    std::string firstFailure;
    double seconds = 0;
    Usage used;  // the worker's, over the round

    double total(int n) const { return failed ? 0 : n * kTestBytes * 8 / seconds / 1e6; }
};

// `n` speed tests at once against `port`, test k from 127.0.0.(10 + k).
Round together(const nodtest::Netns& ns, const std::string& caFile, unsigned short port, pid_t worker, int n) {
    Round r;
    Usage before = usageOf(worker);
    std::vector<nod::SpeedResult> results(static_cast<std::size_t>(n));
    auto t0 = std::chrono::steady_clock::now();
    ns.inside([&] {
        std::vector<std::thread> tests;
        for (int k = 0; k < n; ++k) {
            tests.emplace_back([&, k] {
                auto s = nodtest::serviceSettings(port, "127.0.0.1", caFile);
                s.client.sourceAddress = "127.0.0." + std::to_string(10 + k);
                nod::HttpClient client(s.client);
                auto ctx = nod::Context::withTimeout(nod::Context::background(), 65s);
                results[static_cast<std::size_t>(k)] = nod::speed(ctx, s, nod::systemSpeedDeps(client));
            });
        }
        for (auto& t : tests) t.join();
    });
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Usage after = usageOf(worker);
    r.used = {after.cpuSeconds - before.cpuSeconds, after.writes - before.writes};
    for (const auto& res : results) {
        if (res.err) {
            if (!r.failed++) r.firstFailure = res.err.message();
            continue;
        }
        r.down.push_back(res.record.DownloadMbps);
        r.up.push_back(res.record.UploadMbps);
        r.latency.push_back(res.record.HttpLatencyMs);
    }
    return r;
}

// nginx alone, serving the speed test's URLs from files: downloads from
// blobs of the asked size, pings empty, uploads read whole and acknowledged
// with their declared length (the body is read before the acknowledgement
// is asked for). One worker, as the service has.
std::string staticConfig(const std::string& dir) {
    return "worker_processes 1;\npid " + dir +
           "/static.pid;\nerror_log stderr error;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  access_log off;\n  client_body_temp_path " +
           dir + "/body;\n  proxy_temp_path " + dir +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           dir +
           "/scgi;\n"
           "  map $arg_mode $nodrella_static { ping /empty; download /blob-$arg_bytes; upload /upload; default /none; "
           "}\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(kAckPort) +
           ";\n"
           "    location = /ack { default_type application/json; return 200 '{\"ok\":true,\"bytes\":$http_x_length}'; "
           "}\n"
           "  }\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(kStaticPort) +
           " ssl http2;\n"
           "    ssl_certificate " +
           dir + "/server.pem;\n    ssl_certificate_key " + dir +
           "/server.key;\n"
           "    ssl_protocols TLSv1.2 TLSv1.3;\n    root " +
           dir +
           "/static;\n    etag off;\n"
           "    client_max_body_size 4m;\n"
           "    default_type application/octet-stream;\n"
           "    location = /functions/tavrin-network-test { rewrite ^ $nodrella_static last; }\n"
           "    location = /empty { return 200; }\n"
           "    location ~ ^/blob-[0-9]+$ { }\n"
           "    location = /upload {\n"
           "      client_max_body_size 4m;\n      client_body_buffer_size 5m;\n"
           "      client_body_in_single_buffer on;\n"
           "      proxy_pass http://127.0.0.1:" +
           std::to_string(kAckPort) +
           "/ack;\n"
           "      proxy_pass_request_body off;\n      proxy_set_header Content-Length \"\";\n"
           "      proxy_set_header X-Length $content_length;\n"
           "    }\n"
           "  }\n"
           "}\n";
}

bool answers(const nodtest::Netns& ns, const std::string& caFile, unsigned short port) {
    for (int i = 0; i < 100; ++i) {
        bool ok = false;
        ns.inside([&] {
            auto s = nodtest::serviceSettings(port, "127.0.0.1", caFile);
            nod::HttpClient client(s.client);
            auto ctx = nod::Context::withTimeout(nod::Context::background(), 2s);
            auto [res, err] = client.request(ctx, "GET", s.testEndpoint + "?mode=ping&n=1");
            ok = !err && res.status() == 200;
        });
        if (ok) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The caps per user of one machine, as the guide of the tree `src`
// installs them, on `port` inside `ns`; or none (port 0).
bool setCaps(const nodtest::Netns& ns, const std::string& src, unsigned short port) {
    std::string inNs = nodtest::ipTool() + " netns exec " + ns.name() + " ";
    std::string cmd = port ? "sed 's/^define service_port = 443$/define service_port = " + std::to_string(port) +
                                 "/' " + src + "/deploy/nftables/test-service.nft | " + inNs + "nft -f -"
                           : inNs + "nft delete table inet nodrella_test_service 2>/dev/null; true";
    return std::system(cmd.c_str()) == 0;
}

double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void printRound(const char* who, int n, const Round& r) {
    std::printf(
        "    %-7s per test down %7.1f (lowest %7.1f) up %7.1f (lowest %7.1f) latency %5.1f ms; node total %7.1f; "
        "worker %6.1f ms CPU, %5.0f writes per test",
        who, median(r.down), lowest(r.down), median(r.up), lowest(r.up), median(r.latency), r.total(n),
        r.used.cpuSeconds * 1e3 / n, static_cast<double>(r.used.writes) / n);
    if (r.failed) std::printf("; %d failed (%s)", r.failed, r.firstFailure.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// Service to static, for one figure of one round.
double ratio(double service, double plain) { return plain > 0 ? service / plain : 0; }

// The ratios of every round so far: service to static, or one kind of
// round to another.
struct Ratios {
    std::vector<double> down, total, cpu;

    // Adds one round's and prints them.
    void add(int n, const Round& service, const Round& plain) {
        down.push_back(ratio(median(service.down), median(plain.down)));
        total.push_back(ratio(service.total(n), plain.total(n)));
        cpu.push_back(ratio(service.used.cpuSeconds, plain.used.cpuSeconds));
        std::printf(" ratio download per test %.3f, node total %.3f, worker CPU per test %.3f\n", down.back(),
                    total.back(), cpu.back());
    }

    // Prints the medians of the rounds' ratios.
    void printMedians(const char* who, int n) const {
        std::printf(
            "  %s ratio, %2d at once (medians of the rounds' ratios): download per test %.3f, node total %.3f, "
            "worker CPU per test %.3f\n",
            who, n, median(down), median(total), median(cpu));
    }
};

void printMedians(const char* who, int n, const std::vector<Round>& rounds) {
    std::vector<double> down, low, up, total, cpu, writes;
    int failed = 0;
    for (const auto& r : rounds) {
        down.push_back(median(r.down));
        low.push_back(lowest(r.down));
        up.push_back(median(r.up));
        if (!r.failed) total.push_back(r.total(n));
        cpu.push_back(r.used.cpuSeconds * 1e3 / n);
        writes.push_back(static_cast<double>(r.used.writes) / n);
        failed += r.failed;
    }
    std::printf(
        "  %-7s %2d at once: per test download %7.1f (lowest %7.1f), upload %7.1f; node total %7.1f Mbit/s; "
        "worker %6.1f ms CPU, %5.0f writes per test",
        who, n, median(down), median(low), median(up), median(total), median(cpu), median(writes));
    if (failed) std::printf("; %d failed", failed);
    std::printf("\n");
}

}  // namespace

// One of the two services of a round: where its deploy/ folder stands, the
// port it serves on and whether its caps are loaded.
struct Contender {
    const char* name;
    std::string src;
    unsigned short port;
    bool caps;
    pid_t worker = 0;
};

int main(int argc, char** argv) {
    int rounds = 5;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc) before = argv[++i];
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    if (!nodtest::netnsAvailable()) {
        std::puts("needs root and network namespaces");
        return 0;
    }
    // nginx on the first processor, the tests on the second.
    std::vector<std::string> pin;
    if (::sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
        pin = {"/usr/bin/taskset", "-c", "0"};
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(1, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    nodtest::Netns ns("nodr-cap-" + std::to_string(::getpid()));
    nodtest::ScopedTempDir dir;
    const std::string src = NODRELLA_SOURCE_DIR, host = nod::kServiceHost;
    if (!ns.ok() ||
        std::system((src + "/tests/service/make-certs.sh " + dir.path() + " " + host + " >/dev/null").c_str()) != 0) {
        std::puts("could not set up the namespace and the certificates");
        return 1;
    }
    auto inNs = [&](std::vector<std::string> cmd) {
        std::vector<std::string> argv = {nodtest::ipTool(), "netns", "exec", ns.name()};
        argv.insert(argv.end(), pin.begin(), pin.end());
        argv.insert(argv.end(), cmd.begin(), cmd.end());
        return argv;
    };
    // Both nginx end with the benchmark, on every path: a Child asks its
    // process to end (the start script then stops its nginx) before it is
    // gone.
    // This tree's service with its caps, and without them or another
    // revision's with its own.
    std::vector<Contender> services;
    if (before.empty()) services = {{"capped", src, kServicePort, true}, {"service", src, kServicePort, false}};
    else services = {{"service", src, kServicePort, true}, {"before", before, kBeforePort, true}};
    auto start = [&](const Contender& c) {
        return inNs({c.src + "/deploy/run-test-service.sh", "--cert", dir.path() + "/server.pem", "--key",
                     dir.path() + "/server.key", "--port", std::to_string(c.port), "--address", "127.0.0.1",
                     "--workers", "1"});
    };
    nodtest::Child service(start(services[0]));
    std::optional<nodtest::Child> beforeService;
    if (!before.empty()) beforeService.emplace(start(services[1]));
    std::filesystem::create_directories(dir.path() + "/static");
    for (long size : {long{nod::terms::kWarmUpBytes}, long{nod::terms::kDownloadBytes}})
        std::filesystem::resize_file(dir.file("static/blob-" + std::to_string(size), ""),
                                     static_cast<std::uintmax_t>(size));
    dir.file("static.conf", staticConfig(dir.path()));
    nodtest::Child plain(
        inNs({"/usr/sbin/nginx", "-p", dir.path(), "-c", dir.path() + "/static.conf", "-g", "daemon off;"}));
    const std::string ca = dir.path() + "/ca.pem";
    // Each service's worker, from the folder its start script names.
    auto workerFrom = [&](nodtest::Child& child, unsigned short port) -> pid_t {
        std::string folder;
        for (int i = 0; i < 2 && folder.empty(); ++i) {
            auto line = child.readLine(5s);
            if (line && line->rfind("Datos de descarga: ", 0) == 0) folder = line->substr(19);
        }
        return !folder.empty() && answers(ns, ca, port) ? workerOf(folder + "/nginx.pid") : 0;
    };
    services[0].worker = workerFrom(service, kServicePort);
    services[1].worker = beforeService ? workerFrom(*beforeService, kBeforePort) : services[0].worker;
    pid_t plainWorker = answers(ns, ca, kStaticPort) ? workerOf(dir.path() + "/static.pid") : 0;
    if (!services[0].worker || !services[1].worker || !plainWorker) {
        std::puts("the services did not answer, or their nginx workers were not found");
        return 1;
    }
    std::printf(
        "One node: nginx with one worker on one processor, the tests on the other; HTTP/2 over loopback;\n"
        "%d interleaved rounds of each; figures in Mbit/s (latency: the tests' median):\n",
        rounds);
    for (int n : {1, 4, 16, 32}) {
        std::printf("%d at once:\n", n);
        std::vector<Round> runs[2], plainRounds;
        // Each service to static; and the first service's round to the
        // second's next to it.
        Ratios toStatic[2], between;
        for (int i = 0; i < rounds; ++i) {
            // Each round starts after the same pause, long enough for the
            // service's rate limit: 5 requests a second from one address,
            // after a burst of 40; a test sends 11.
            // The first service first in even rounds, second in odd ones, so
            // that neither gains by its place.
            for (int k : {i % 2, 1 - i % 2}) {
                const Contender& c = services[k];
                if (!setCaps(ns, c.src, c.caps ? c.port : 0)) {
                    std::puts("the caps could not be loaded or removed (nft)");
                    return 1;
                }
                runs[k].push_back(together(ns, ca, c.port, c.worker, n));
                printRound(c.name, n, runs[k].back());
                std::this_thread::sleep_for(2500ms);
            }
            plainRounds.push_back(together(ns, ca, kStaticPort, plainWorker, n));
            printRound("static", n, plainRounds.back());
            std::this_thread::sleep_for(2500ms);
            for (int k : {0, 1}) {
                std::printf("    %-7s", services[k].name);
                toStatic[k].add(n, runs[k].back(), plainRounds.back());
            }
            std::printf("    %s/%s", services[0].name, services[1].name);
            between.add(n, runs[0].back(), runs[1].back());
        }
        for (int k : {0, 1}) printMedians(services[k].name, n, runs[k]);
        printMedians("static", n, plainRounds);
        for (int k : {0, 1}) toStatic[k].printMedians(services[k].name, n);
        between.printMedians((std::string(services[0].name) + "/" + services[1].name).c_str(), n);
        std::fflush(stdout);
    }
    return 0;
}
