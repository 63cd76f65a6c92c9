// What one node of the deployable test service (deploy/) holds: 1, 4, 16
// and 32 complete speed tests at once, each as the program makes them (its
// client and procedure, each test from an address of its own, as users
// are), against the service on loopback inside a network namespace of the
// run's own; and the same against nginx serving the same bytes as plain
// static files (the downloads from files, the pings and the upload
// acknowledgements from nginx itself, no JavaScript): the node's own limit.
// For each, the per-test figures (median and lowest) and the node's total:
// every test's 22 MiB over the round's wall time.
//   build/bench/service_capacity [rounds]   (root; 3 rounds by default)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/child.h"
#include "../tests/support/netns.h"
#include "../tests/support/scoped.h"
#include "../tests/support/test_service.h"
#include "speed/speed.h"

using namespace std::chrono_literals;

namespace {

constexpr double kTestBytes = 23068672;  // 17 MiB down, 5 MiB up
constexpr unsigned short kServicePort = 8443, kStaticPort = 9443, kAckPort = 9444;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Round {
    std::vector<double> down, up, latency;  // of the tests that completed
    int failed = 0;
    std::string firstFailure;
    double seconds = 0;
};

// `n` speed tests at once against `port`, test k from 127.0.0.(10 + k).
Round together(const nodtest::Netns& ns, const std::string& caFile, unsigned short port, int n) {
    Round r;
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

void print(const char* who, int n, const std::vector<Round>& rounds) {
    std::vector<double> down, up, latency, total;
    int failed = 0;
    std::string failure;
    for (const auto& r : rounds) {
        down.insert(down.end(), r.down.begin(), r.down.end());
        up.insert(up.end(), r.up.begin(), r.up.end());
        latency.insert(latency.end(), r.latency.begin(), r.latency.end());
        if (r.failed == 0) total.push_back(n * kTestBytes * 8 / r.seconds / 1e6);
        failed += r.failed;
        if (failure.empty()) failure = r.firstFailure;
    }
    auto lowest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
    std::printf(
        "  %-7s %2d at once: per test download %7.1f (lowest %7.1f), upload %7.1f (lowest %7.1f), "
        "latency %5.1f ms; node total %7.1f Mbit/s",
        who, n, median(down), lowest(down), median(up), lowest(up), median(latency), median(total));
    if (failed) std::printf("; %d failed (%s)", failed, failure.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
    nodtest::Child service(
        inNs({src + "/deploy/run-test-service.sh", "--cert", dir.path() + "/server.pem", "--key",
              dir.path() + "/server.key", "--port", std::to_string(kServicePort), "--address", "127.0.0.1"}));
    std::filesystem::create_directories(dir.path() + "/static");
    for (long size : {1048576L, 8388608L})
        std::filesystem::resize_file(dir.file("static/blob-" + std::to_string(size), ""),
                                     static_cast<std::uintmax_t>(size));
    dir.file("static.conf", staticConfig(dir.path()));
    nodtest::Child plain(
        inNs({"/usr/sbin/nginx", "-p", dir.path(), "-c", dir.path() + "/static.conf", "-g", "daemon off;"}));
    const std::string ca = dir.path() + "/ca.pem";
    if (!answers(ns, ca, kServicePort) || !answers(ns, ca, kStaticPort)) {
        std::puts("the services did not answer");
        return 1;
    }
    std::printf(
        "One node: nginx with one worker on one processor, the tests on the other; HTTP/2 over loopback;\n"
        "each figure in Mbit/s, the median of %d rounds (latency: the tests' median):\n",
        rounds);
    for (int n : {1, 4, 16, 32}) {
        for (auto [who, port] : {std::pair{"service", kServicePort}, std::pair{"static", kStaticPort}}) {
            std::vector<Round> got;
            for (int i = 0; i < rounds; ++i) {
                got.push_back(together(ns, ca, port, n));
                // The service lets 5 requests a second through from one
                // address, after a burst of 40: a test sends 11.
                std::this_thread::sleep_for(2500ms);
            }
            print(who, n, got);
        }
    }
    service.terminate(5s);
    plain.terminate(5s);
    return 0;
}
