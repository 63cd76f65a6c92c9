// The HTTPS speed test: six pings, three downloads, two uploads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/build_info.h"
#include "base/context.h"
#include "base/error.h"
#include "records/records.h"
#include "speed/http_client.h"

namespace nod {

inline constexpr const char* kTestPath = "/functions/tavrin-network-test";

// Where the speed test sends its requests, and the settings of its client.
struct SpeedSettings {
    std::string serviceHost = kServiceHost;  // named in the Endpoint text
    std::string testEndpoint = std::string("https://") + kServiceHost + kTestPath;
    ClientConfig client;
};

inline constexpr const char* kSpeedWarning =
    "Medición HTTP orientativa hasta el servidor de Tavrin/Hostra; no es un test certificado ni "
    "un ping ICMP. La capacidad del servidor, el equipo y la distancia afectan el resultado.";

// One reading of the clock: the start of a step's duration and its n.
struct ClockReading {
    Clock::time_point monotonic;
    std::int64_t unixNanos = 0;
};

struct SpeedDeps {
    HttpClient& client;
    std::function<ClockReading()> clock;
    std::function<Error(void*, std::size_t)> random;
};
SpeedDeps systemSpeedDeps(HttpClient& client);

struct SpeedResult {
    Speed record;
    Error err;
};
SpeedResult speed(const Ctx& ctx, const SpeedSettings& settings, const SpeedDeps& deps);

}  // namespace nod
