/*
 * Runs the speed test as three phases in a fixed order, latency, download and upload, each started
 * only if the one before it succeeded. A phase sends its requests one after another through the
 * shared client, checks status and content, and times each from a clock reading taken just before
 * the request to the closing of the response. The raw times are turned into figures by the
 * functions of stats.h. The first failure ends the test and becomes the result's error.
 */
#include "speed/speed.h"

#include <algorithm>
#include <vector>

#include "base/random.h"
#include "base/service_terms.h"
#include "speed/stats.h"
#include "speed/upload_ack.h"

namespace nod {

namespace {

constexpr int kPings = 6;
constexpr std::int64_t kPingReadLimit = 10000;
constexpr std::int64_t kDownloads[] = {terms::kWarmUpBytes, terms::kDownloadBytes, terms::kDownloadBytes};
constexpr std::int64_t kUploads[] = {terms::kUploadBytes[0], terms::kUploadBytes[1]};
constexpr std::int64_t kAckReadLimit = 2048;

// Whole seconds and the remaining nanoseconds are converted apart and then added: 2.5 s gives 2 +
// 500000000 / 1e9.
double seconds(Clock::duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

// The result keeps a reference to `client`, which must outlive it.
SpeedDeps systemSpeedDeps(HttpClient& client) {
    return {client,
            [] {
                ClockReading r;
                r.monotonic = Clock::now();
                // Wall time serves only for the number in the URL; durations come from the
                // monotonic reading, so setting the system clock during a test does not distort
                // them.
                r.unixNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
                return r;
            },
            secureRandom};
}

namespace {

// What the phases share: the context, the service's address and the deps.
struct Run {
    // These are references, so a Run must not outlive the arguments of speed().
    const Ctx& ctx;
    const std::string& base;  // the test endpoint
    const SpeedDeps& deps;

    Clock::duration since(const ClockReading& t0) const { return deps.clock().monotonic - t0.monotonic; }
};

struct Latency {
    double median = 0, variation = 0;
};

// Six pings, the first opening the connection and not counted.
Error latencyPhase(const Run& run, Latency& out) {
    std::vector<double> samples;
    for (int i = 0; i < kPings; ++i) {
        auto t0 = run.deps.clock();
        auto url = run.base + "?mode=ping&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = run.deps.client.request(run.ctx, "GET", url);
        if (err) return err.wrap("sin conexión con el servidor de prueba: ");
        res.read(kPingReadLimit);  // a failure while reading does not count
        // The status has to be taken before close(), after which status() returns 0.
        int status = res.status();
        res.close();
        if (status != 200) return Error::make("el servidor de pruebas no responde (" + std::to_string(status) + ")");
        if (i >= 1) {
            // The sample covers the request, its answer and the reading of the body, in
            // milliseconds with the microseconds kept as decimals: 23456 us gives 23.456.
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(run.since(t0)).count();
            samples.push_back(static_cast<double>(us) / 1000);
        }
    }
    // The variation is of neighbours in ascending order.
    std::sort(samples.begin(), samples.end());
    // Five samples remain, so the median is the third: 20, 21, 22, 24 and 30 give a median of 22
    // and a variation of (1 + 1 + 2 + 6) / 4 = 2.5.
    out.median = roundOne(median(samples));
    out.variation = variation(samples);
    return {};
}

// A 1 MiB warm-up, then two counted 8 MiB transfers.
Error downloadPhase(const Run& run, double& mbps) {
    std::int64_t bytes = 0;
    double secs = 0;
    for (std::size_t j = 0; j < std::size(kDownloads); ++j) {
        const std::int64_t size = kDownloads[j];
        auto t0 = run.deps.clock();
        auto url = run.base + "?mode=download&bytes=" + std::to_string(size) + "&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = run.deps.client.request(run.ctx, "GET", url);
        if (err) return err.wrap("descarga de prueba: ");
        if (int status = res.status(); status != 200) {
            res.close();
            return Error::make("servidor de descarga: HTTP " + std::to_string(status));
        }
        // The extra byte makes read() go on to the end of the transfer, so a broken one is
        // reported. It also exposes a body that is too long: that one fills the limit without an
        // error and fails the size check below.
        auto got = res.read(size + 1);
        res.close();
        if (got.err) return got.err.wrap("descarga incompleta: ");
        if (got.count != size) return Error::make("la respuesta de descarga no tiene el tamaño esperado");
        // The warm-up must still pass every check above; only its bytes and time are left out.
        if (j >= 1) {
            bytes += size;
            secs += seconds(run.since(t0));
        }
    }
    // Guards the division below against a clock that did not advance.
    if (!(secs > 0)) return Error::make("descarga no medible");
    mbps = megabitsPerSecond(bytes, secs);
    return {};
}

// Two counted transfers of random bytes, each made before its timing.
Error uploadPhase(const Run& run, double& mbps) {
    std::int64_t bytes = 0;
    double secs = 0;
    for (const std::int64_t size : kUploads) {
        std::string body(static_cast<std::size_t>(size), '\0');
        if (auto err = run.deps.random(body.data(), body.size())) return err;
        auto t0 = run.deps.clock();
        auto url = run.base + "?mode=upload&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = run.deps.client.request(run.ctx, "POST", url, &body);
        if (err) return err.wrap("subida de prueba: ");
        std::string ackText;
        // At most kAckReadLimit bytes are kept; they are decoded below, or quoted in the error
        // when the status is not 200.
        res.read(kAckReadLimit, &ackText);  // what was read before a failure is judged
        int status = res.status();
        res.close();
        if (status != 200) return Error::make("servidor de subida HTTP " + std::to_string(status) + ": " + ackText);
        auto ack = decodeUploadAck(ackText);
        // A 200 alone is not enough: the answer must decode, say OK and name exactly the number of
        // bytes sent.
        if (!ack || !ack->OK || ack->Bytes != size) return Error::make("subida no verificada");
        bytes += size;
        secs += seconds(run.since(t0));
    }
    if (!(secs > 0)) return Error::make("subida no medible");
    mbps = megabitsPerSecond(bytes, secs);
    return {};
}

}  // namespace

SpeedResult speed(const Ctx& ctx, const SpeedSettings& settings, const SpeedDeps& deps) {
    SpeedResult out;
    Speed& rec = out.record;
    rec.Generated = timestampNow();
    rec.Endpoint = settings.serviceHost + " (HTTP)";
    rec.Warning = kSpeedWarning;
    const Run run{ctx, settings.testEndpoint, deps};
    Latency latency;
    Error err = latencyPhase(run, latency);
    if (!err) {
        rec.HttpLatencyMs = latency.median;
        rec.HttpVariationMs = latency.variation;
        err = downloadPhase(run, rec.DownloadMbps);
    }
    if (!err) err = uploadPhase(run, rec.UploadMbps);
    if (err) {
        out.err = std::move(err);
        // The time, endpoint and warning set above are dropped along with the figures.
        out.record = Speed{};  // no partial figures
    }
    return out;
}

}  // namespace nod
