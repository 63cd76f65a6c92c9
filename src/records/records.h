// The records the two diagnostics return, and their JSON form.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace nod {

struct Check {
    std::string Level;  // "ok", "warn" or "info"
    std::string Label;
    std::string Detail;
    std::string Tip;  // left out of the JSON when empty
};

struct PortCheck {
    std::int64_t Port = 0;
    std::string Service;
    std::string Status;  // "Responde" or "Sin respuesta"
};

struct Audit {
    std::string Generated;
    std::string System;
    // No list at all (null in JSON) when no interface qualifies.
    std::optional<std::vector<std::string>> Interfaces;
    std::string Gateway;  // left out when empty
    std::string WiFi;     // left out when empty
    std::vector<Check> Checks;
    std::vector<PortCheck> GatewayPorts;  // written as [] when empty
    std::vector<std::string> Warnings;
};

struct Speed {
    std::string Generated;
    double DownloadMbps = 0;
    double UploadMbps = 0;
    double HttpLatencyMs = 0;
    double HttpVariationMs = 0;
    std::string Endpoint;
    std::string Warning;
};

// The JSON object followed by one line feed.
std::string toJson(const Audit& a);
std::string toJson(const Speed& s);

// Local wall-clock time to the second with its zone, RFC 3339:
// 2025-03-07T18:04:05+01:00, or ...Z when the local offset is zero.
std::string timestamp(std::time_t when);
std::string timestampNow();

}  // namespace nod
