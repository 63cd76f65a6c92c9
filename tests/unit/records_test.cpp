/*
 * Pins down the exact text of the JSON records and of the timestamps in them. The helpers str and
 * num start with an empty string and let the append functions write into it. The record tests
 * compare whole documents, so field order, omitted fields and the final newline all count. The
 * timestamp tests change TZ for the whole process, so tzset must follow each change and also the
 * end of the scope that holds the setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "../support/scoped.h"
#include "base/system.h"
#include "records/json.h"
#include "records/records.h"

namespace {

std::string str(std::string_view s) {
    std::string out;
    nod::json::appendString(out, s);
    return out;
}

std::string num(double v) {
    std::string out;
    nod::json::appendDouble(out, v);
    return out;
}

TEST(Json, TextEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"Casa \"5G\" \\ x", R"("Casa \"5G\" \\ x")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
        {"l\u2028p\u2029", R"("l\u2028p\u2029")"},
        {"señal áéí €𝄞", "\"señal áéí €𝄞\""},
        // Invalid bytes, one escape each.
        {"a\377b", R"("a\ufffdb")"},
        {"\xc3", R"("\ufffd")"},  // cut two-byte character
        {"se\xc3", R"("se\ufffd")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut three-byte character
        {"\xf0\x9d\x84", R"("\ufffd\ufffd\ufffd")"},            // cut four-byte character
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {"\x80x", R"("\ufffdx")"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.out;
}

// The fewest digits that identify the value are written. Plain decimals run from 0.000001 to below
// 1e21; outside that range the exponent form is used, without a padded exponent: 1e-7, not 1e-07.
TEST(Json, Numbers) {
    struct Case {
        double v;
        const char* out;
    } cases[] = {
        {0, "0"},
        {100, "100"},
        {100.0, "100"},
        {93.4, "93.4"},
        {0.1, "0.1"},
        {11.2, "11.2"},
        {83.9, "83.9"},
        {-2.3, "-2.3"},
        {1234567.8, "1234567.8"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(num(c.v), c.out) << c.out;
    // JSON has no spelling for NaN, so it becomes null.
    EXPECT_EQ(num(std::numeric_limits<double>::quiet_NaN()), "null");
    std::string i;
    // The smallest 64-bit value is built by a subtraction because 9223372036854775808 does not fit
    // a signed literal. Negating it inside appendInt would overflow too.
    nod::json::appendInt(i, -9223372036854775807LL - 1);
    EXPECT_EQ(i, "-9223372036854775808");
}

// Leaves the interfaces, gateway, Wi-Fi and ports unset and gives the second check an empty tip,
// so one record covers the empty forms.
nod::Audit emptyAudit() {
    nod::Audit a;
    a.Generated = "2025-03-07T18:04:05+01:00";
    a.System = "windows / amd64";
    a.Checks = {{"warn", "Sin interfaz activa visible", "No.", "Comprueba."}, {"info", "Puerta", "No se pudo.", ""}};
    a.Warnings = {"uno", "dos"};
    return a;
}

TEST(Records, AuditWithoutFindings) {
    // Empty values are treated by field: missing interfaces become null and missing ports [],
    // while gateway, wifi and an empty tip are left out entirely.
    EXPECT_EQ(nod::toJson(emptyAudit()),
              R"({"generated":"2025-03-07T18:04:05+01:00","system":"windows / amd64",)"
              R"("interfaces":null,"checks":[{"level":"warn","label":"Sin interfaz activa visible",)"
              R"("detail":"No.","tip":"Comprueba."},{"level":"info","label":"Puerta",)"
              R"("detail":"No se pudo."}],"gateway_ports":[],"warnings":["uno","dos"]})"
              "\n");
}

TEST(Records, AuditWithFindings) {
    auto a = emptyAudit();
    a.Interfaces = std::vector<std::string>{"Ethernet: 192.168.1.20, fd00::20", "Wi-Fi: 10.0.0.2"};
    a.Gateway = "192.168.1.1";
    a.WiFi = "ssid: R&D <5G> | signal: 80%";
    a.Checks.resize(1);
    // Ports keep the order of insertion, so 80 comes before 23.
    a.GatewayPorts = {{80, "Administración web HTTP", "Sin respuesta"}, {23, "Telnet", "Responde"}};
    EXPECT_EQ(nod::toJson(a), R"({"generated":"2025-03-07T18:04:05+01:00","system":"windows / amd64",)"
                              R"("interfaces":["Ethernet: 192.168.1.20, fd00::20","Wi-Fi: 10.0.0.2"],)"
                              R"("gateway":"192.168.1.1","wifi":"ssid: R\u0026D \u003c5G\u003e | signal: 80%",)"
                              R"("checks":[{"level":"warn","label":"Sin interfaz activa visible","detail":"No.",)"
                              R"("tip":"Comprueba."}],"gateway_ports":[{"port":80,"service":"Administración web HTTP",)"
                              R"("status":"Sin respuesta"},{"port":23,"service":"Telnet","status":"Responde"}],)"
                              R"("warnings":["uno","dos"]})"
                              "\n");
    // An empty created list of interfaces is an array, not null.
    a.Interfaces = std::vector<std::string>{};
    EXPECT_NE(nod::toJson(a).find(R"("interfaces":[],)"), std::string::npos);
}

TEST(Records, Speed) {
    nod::Speed s;
    s.Generated = "2025-03-07T18:04:05Z";
    s.DownloadMbps = 100;
    s.UploadMbps = 16.8;
    s.HttpLatencyMs = 11;
    s.HttpVariationMs = 0;
    s.Endpoint = "test.tavrin.example (HTTP)";
    s.Warning = "Medición";
    // Zero is written, not omitted. The raw string around "(HTTP)" needs its own delimiter, since
    // the bracket and quote there would end it early.
    EXPECT_EQ(nod::toJson(s), R"({"generated":"2025-03-07T18:04:05Z","download_mbps":100,"upload_mbps":16.8,)"
                              R"j("http_latency_ms":11,"http_variation_ms":0,"endpoint":"test.tavrin.example (HTTP)",)j"
                              R"("warning":"Medición"})"
                              "\n");
}

TEST(Records, TimestampCarriesTheLocalOffset) {
    // The sign in TZ is the reverse of the printed one, because it counts hours to be added to
    // reach UTC: CET-1 prints +01:00 and HST10 prints -10:00. The rows share one instant, 17:04:05
    // UTC.
    struct Case {
        const char* tz;
        const char* out;
    } cases[] = {
        {"UTC0", "2025-03-07T17:04:05Z"},
        {"CET-1", "2025-03-07T18:04:05+01:00"},
        {"NST3:30", "2025-03-07T13:34:05-03:30"},
        {"IST-5:30", "2025-03-07T22:34:05+05:30"},
        // Ten hours and more: both digits of the hours count (eastern
        // Australia, Hawaii, the Line Islands).
        {"AUS-10", "2025-03-08T03:04:05+10:00"},
        {"HST10", "2025-03-07T07:04:05-10:00"},
        {"LIN-14", "2025-03-08T07:04:05+14:00"},
    };
    {
        // The inner block makes env end before the closing tzset, which then reads the environment
        // as env leaves it.
        nodtest::ScopedEnv env;
        for (const auto& c : cases) {
            env.set("TZ", c.tz);
            // Without this call the C library could still format the row in the previous row's
            // zone.
            tzset();
            EXPECT_EQ(nod::timestamp(1741367045), c.out) << c.tz;
        }
    }
    tzset();  // back to the zone of the run
}

// A summer offset from the zone's rules: New Zealand in March, +13:00. (The
// C run-time of Windows reads no rules from TZ: Linux only.)
TEST(Records, TimestampCarriesTheSummerOffset) {
    if (nod::buildSystem() == "windows") GTEST_SKIP() << "TZ rules are POSIX's";
    {
        nodtest::ScopedEnv env;
        // Standard time is 12 hours ahead and summer time one more, from the last Sunday of
        // September to the first Sunday of April. 8 March lies within it: 17:04:05 UTC plus 13
        // hours is 06:04:05 the next day.
        env.set("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3");
        tzset();
        EXPECT_EQ(nod::timestamp(1741367045), "2025-03-08T06:04:05+13:00");
    }
    tzset();
}

}  // namespace
