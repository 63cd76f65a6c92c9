// The record writer: its output parses as JSON, is valid UTF-8, keeps
// valid text as it was, and writes each figure so that it reads back the
// same.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "records/records.h"

// Turns the fuzzer's bytes into a Speed and then an Audit, writes each with toJson and compares
// the parsed result with the fields that went in. The first 32 bytes give four doubles; the rest
// is cut at NUL bytes by one cursor that both records share, so the order of the next() calls
// decides which field gets which bytes. Once the input runs out, the remaining texts are empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 32) return 0;
    double figures[4];
    // Copying raw bytes lets any bit pattern through, NaN and infinities included, whatever the
    // alignment of the input.
    std::memcpy(figures, data, sizeof figures);
    fuzz::Pieces p{std::string_view(reinterpret_cast<const char*>(data) + 32, size - 32)};

    nod::Speed s;
    s.Generated = std::string(p.next());
    s.DownloadMbps = figures[0];
    s.UploadMbps = figures[1];
    s.HttpLatencyMs = figures[2];
    s.HttpVariationMs = figures[3];
    s.Endpoint = std::string(p.next());
    s.Warning = std::string(p.next());
    std::string out = nod::toJson(s);
    FUZZ_CHECK(nod::utf8::valid(out) && out.back() == '\n');
    auto doc = nlohmann::json::parse(out, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded());
    const char* keys[] = {"download_mbps", "upload_mbps", "http_latency_ms", "http_variation_ms"};
    for (int i = 0; i < 4; ++i) {
        // JSON has no NaN or infinity, so such a figure must come out as null.
        if (std::isfinite(figures[i])) FUZZ_CHECK(doc[keys[i]].get<double>() == figures[i]);
        else FUZZ_CHECK(doc[keys[i]].is_null());
    }
    if (nod::utf8::valid(s.Endpoint)) FUZZ_CHECK(doc["endpoint"] == s.Endpoint);

    nod::Audit a;
    a.Generated = std::string(p.next());
    a.System = std::string(p.next());
    a.Gateway = std::string(p.next());
    a.WiFi = std::string(p.next());
    if (!p.rest.empty()) a.Interfaces = std::vector<std::string>{std::string(p.next()), std::string(p.next())};
    a.Checks.push_back({std::string(p.next()), std::string(p.next()), std::string(p.next()), std::string(p.next())});
    // The port follows the input's length and can pass 65535: 100 bytes give 97700.
    a.GatewayPorts.push_back({static_cast<std::int64_t>(size) * 977, std::string(p.next()), std::string(p.next())});
    // Takes the rest uncut, so this text alone can hold NUL bytes.
    a.Warnings.emplace_back(p.rest);
    out = nod::toJson(a);
    FUZZ_CHECK(nod::utf8::valid(out));
    doc = nlohmann::json::parse(out, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
    FUZZ_CHECK(doc.contains("gateway") == !a.Gateway.empty());
    FUZZ_CHECK(doc["interfaces"].is_null() == !a.Interfaces.has_value());
    FUZZ_CHECK(doc["gateway_ports"][0]["port"] == a.GatewayPorts[0].Port);
    if (nod::utf8::valid(a.Warnings[0])) FUZZ_CHECK(doc["warnings"][0] == a.Warnings[0]);
    return 0;
}
