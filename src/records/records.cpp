/*
 * Turns audit and speed records into JSON text and formats local times with their UTC offset. Each
 * toJson fills one string through an ObjectWriter, in a fixed field order, and ends it with a
 * newline; line breaks inside texts are escaped, so a record is exactly one line. Nested objects
 * use a second writer on the same string, which must be closed before the outer one goes on.
 */
#include "records/records.h"

#include <cstdio>
#include <cstdlib>

#include "base/local_time.h"
#include "records/json.h"

namespace nod {

namespace {

// Writes one object: the constructor opens the brace, but nothing closes it until close() is
// called. It holds a reference, so the string must outlive it.
struct ObjectWriter {
    std::string& out;
    bool first = true;

    explicit ObjectWriter(std::string& o) : out(o) { out.push_back('{'); }
    // Leaves the text ready for a value, and the caller must append exactly one before the next
    // key. The comma goes before every key but the first.
    void key(const char* k) {
        if (!first) out.push_back(',');
        first = false;
        json::appendString(out, k);
        out.push_back(':');
    }
    void text(const char* k, const std::string& v) {
        key(k);
        json::appendString(out, v);
    }
    // An empty value leaves out the key as well, whereas text() would write "".
    void textIfSet(const char* k, const std::string& v) {
        if (!v.empty()) text(k, v);
    }
    void number(const char* k, double v) {
        key(k);
        json::appendDouble(out, v);
    }
    void close() { out.push_back('}'); }
};

void appendTextList(std::string& out, const std::vector<std::string>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        json::appendString(out, list[i]);
    }
    out.push_back(']');
}

}  // namespace

std::string toJson(const Audit& a) {
    std::string out;
    out.reserve(2048);
    ObjectWriter w(out);
    w.text("generated", a.Generated);
    w.text("system", a.System);
    w.key("interfaces");
    // A list that is not set becomes null, while one that is set but empty becomes [].
    if (a.Interfaces) appendTextList(out, *a.Interfaces);
    else out += "null";
    w.textIfSet("gateway", a.Gateway);
    w.textIfSet("wifi", a.WiFi);
    w.key("checks");
    out.push_back('[');
    for (std::size_t i = 0; i < a.Checks.size(); ++i) {
        // Array commas follow the index, since the writer's own flag covers only the keys of its
        // object.
        if (i) out.push_back(',');
        ObjectWriter c(out);
        c.text("level", a.Checks[i].Level);
        c.text("label", a.Checks[i].Label);
        c.text("detail", a.Checks[i].Detail);
        c.textIfSet("tip", a.Checks[i].Tip);
        c.close();
    }
    out.push_back(']');
    w.key("gateway_ports");
    out.push_back('[');
    for (std::size_t i = 0; i < a.GatewayPorts.size(); ++i) {
        if (i) out.push_back(',');
        ObjectWriter p(out);
        p.key("port");
        json::appendInt(out, a.GatewayPorts[i].Port);
        p.text("service", a.GatewayPorts[i].Service);
        p.text("status", a.GatewayPorts[i].Status);
        p.close();
    }
    out.push_back(']');
    w.key("warnings");
    appendTextList(out, a.Warnings);
    w.close();
    out.push_back('\n');
    return out;
}

// Endpoint and warning are written even when empty, and a figure that is not finite comes out as
// null.
std::string toJson(const Speed& s) {
    std::string out;
    ObjectWriter w(out);
    w.text("generated", s.Generated);
    w.number("download_mbps", s.DownloadMbps);
    w.number("upload_mbps", s.UploadMbps);
    w.number("http_latency_ms", s.HttpLatencyMs);
    w.number("http_variation_ms", s.HttpVariationMs);
    w.text("endpoint", s.Endpoint);
    w.text("warning", s.Warning);
    w.close();
    out.push_back('\n');
    return out;
}

std::string timestamp(std::time_t when) {
    LocalTime t = localTime(when);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::string out(buf);
    long off = t.utcOffsetSeconds;
    if (off == 0) {
        out.push_back('Z');
    } else {
        // The sign is taken before labs drops it, so that the division works on a positive number.
        // An offset of -12600 seconds gives 210 minutes, then 3 and 30, written "-03:30". Seconds
        // left over in the offset are dropped.
        char sign = off < 0 ? '-' : '+';
        long a = std::labs(off) / 60;
        std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 60, a % 60);
        out += buf;
    }
    return out;
}

std::string timestampNow() { return timestamp(std::time(nullptr)); }

}  // namespace nod
