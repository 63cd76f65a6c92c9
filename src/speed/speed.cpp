#include "speed/speed.h"

#include <vector>

#include "base/random.h"
#include "speed/stats.h"
#include "speed/upload_ack.h"

namespace nod {

namespace {

constexpr int kPings = 6;
constexpr std::int64_t kPingReadLimit = 10000;
constexpr std::int64_t kDownloads[] = {1048576, 8388608, 8388608};
constexpr std::int64_t kUploads[] = {2097152, 3145728};
constexpr std::int64_t kAckReadLimit = 2048;

double seconds(Clock::duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

SpeedDeps systemSpeedDeps(HttpClient& client) {
    return {client,
            [] {
                ClockReading r;
                r.monotonic = Clock::now();
                r.unixNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
                return r;
            },
            secureRandom};
}

SpeedResult speed(const Ctx& ctx, const SpeedSettings& settings, const SpeedDeps& deps) {
    SpeedResult out;
    Speed& rec = out.record;
    rec.Generated = timestampNow();
    rec.Endpoint = settings.serviceHost + " (HTTP)";
    rec.Warning = kSpeedWarning;
    const std::string& base = settings.testEndpoint;
    auto fail = [&](Error e) {
        out.err = std::move(e);
        out.record = Speed{};  // no partial figures
        return out;
    };
    auto since = [&](const ClockReading& t0) { return deps.clock().monotonic - t0.monotonic; };

    // Latency: the first ping opens the connection and is not counted.
    std::vector<double> samples;
    for (int i = 0; i < kPings; ++i) {
        auto t0 = deps.clock();
        auto url = base + "?mode=ping&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = deps.client.request(ctx, "GET", url);
        if (err) return fail(err.wrap("sin conexión con el servidor de prueba: "));
        res.read(kPingReadLimit);  // a failure while reading does not count
        int status = res.status();
        res.close();
        if (status != 200)
            return fail(Error::make("el servidor de pruebas no responde (" + std::to_string(status) + ")"));
        if (i >= 1) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(since(t0)).count();
            samples.push_back(static_cast<double>(us) / 1000);
        }
    }
    rec.HttpLatencyMs = roundOne(median(samples));
    rec.HttpVariationMs = variation(samples);

    // Download: a 1 MiB warm-up, then two counted 8 MiB transfers.
    std::int64_t downBytes = 0;
    double downSeconds = 0;
    for (std::size_t j = 0; j < std::size(kDownloads); ++j) {
        const std::int64_t size = kDownloads[j];
        auto t0 = deps.clock();
        auto url = base + "?mode=download&bytes=" + std::to_string(size) + "&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = deps.client.request(ctx, "GET", url);
        if (err) return fail(err.wrap("descarga de prueba: "));
        if (int status = res.status(); status != 200) {
            res.close();
            return fail(Error::make("servidor de descarga: HTTP " + std::to_string(status)));
        }
        auto got = res.read(size + 1);
        res.close();
        if (got.err) return fail(got.err.wrap("descarga incompleta: "));
        if (got.count != size) return fail(Error::make("la respuesta de descarga no tiene el tamaño esperado"));
        if (j >= 1) {
            downBytes += size;
            downSeconds += seconds(since(t0));
        }
    }
    if (!(downSeconds > 0)) return fail(Error::make("descarga no medible"));
    rec.DownloadMbps = megabitsPerSecond(downBytes, downSeconds);

    // Upload: two counted transfers of random bytes, made before timing.
    std::int64_t upBytes = 0;
    double upSeconds = 0;
    for (const std::int64_t size : kUploads) {
        std::string bodyBytes(static_cast<std::size_t>(size), '\0');
        if (auto err = deps.random(bodyBytes.data(), bodyBytes.size())) return fail(err);
        auto t0 = deps.clock();
        auto url = base + "?mode=upload&n=" + std::to_string(t0.unixNanos);
        auto [res, err] = deps.client.request(ctx, "POST", url, &bodyBytes);
        if (err) return fail(err.wrap("subida de prueba: "));
        std::string ackText;
        res.read(kAckReadLimit, &ackText);  // what was read before a failure is judged
        int status = res.status();
        res.close();
        if (status != 200)
            return fail(Error::make("servidor de subida HTTP " + std::to_string(status) + ": " + ackText));
        auto ack = decodeUploadAck(ackText);
        if (!ack || !ack->OK || ack->Bytes != size) return fail(Error::make("subida no verificada"));
        upBytes += size;
        upSeconds += seconds(since(t0));
    }
    if (!(upSeconds > 0)) return fail(Error::make("subida no medible"));
    rec.UploadMbps = megabitsPerSecond(upBytes, upSeconds);
    return out;
}

}  // namespace nod
