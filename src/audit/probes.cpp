/*
 * Joins the platform operations to the pure steps that shape their output. The interface, gateway
 * and Wi-Fi probes each pass what the platform returns straight through one step, while the TCP
 * and resolver probes hand back the platform's own answer. Failure travels as an empty string, no
 * list, false or 0, so a caller cannot tell it from a plain absence. No state is kept between
 * calls.
 */
#include "audit/probes.h"

#include <algorithm>
#include <cstdlib>

#include "audit/ipaddr.h"
#include "audit/platform.h"
#include "audit/text.h"
#include "base/abandon.h"

namespace nod {

// ---- Pure steps ----------------------------------------------------------

std::optional<std::vector<std::string>> interfaceEntries(const std::vector<InterfaceDesc>& ifaces) {
    std::optional<std::vector<std::string>> out;
    for (const auto& ifc : ifaces) {
        if (ifc.loopback || !ifc.up) continue;
        std::string joined;
        for (const auto& text : ifc.addrs) {
            std::string_view ip = std::string_view(text).substr(0, text.find('/'));
            auto a = parseIp(ip);
            if (!a || a->isLoopback() || a->isLinkLocalUnicast()) continue;
            if (!joined.empty()) joined += ", ";
            joined += ip;
        }
        if (joined.empty()) continue;
        // The list is made only for a first entry, so a list that exists is never empty.
        if (!out) out.emplace();
        out->push_back(ifc.name + ": " + joined);
    }
    return out;
}

namespace {

// PowerShell may write progress records to its error stream, which the
// gateway command joins to its output, even with -NoProfile: a line
// "#< CLIXML" and an <Objs ...>...</Objs> block, once or more, before or
// after the address. Both are passed over.
std::string withoutClixml(std::string_view s) {
    constexpr std::string_view kMarker = "#< CLIXML", kOpen = "<Objs", kClose = "</Objs>";
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t marker = s.find(kMarker, i), block = s.find(kOpen, i);
        // npos is the largest value, so min picks the nearer of the two and is npos only when
        // neither is left; the rest of the text is then kept.
        std::size_t next = std::min(marker, block);
        out += s.substr(i, next - i);
        if (next == std::string_view::npos) break;
        if (next == marker) {
            // Skips the marker alone; the block after it is dropped on a later turn.
            i = marker + kMarker.size();
        } else {
            std::size_t end = s.find(kClose, block);
            // A block that is never closed takes the rest of the text with it.
            i = end == std::string_view::npos ? s.size() : end + kClose.size();
        }
    }
    return out;
}

}  // namespace

std::string gatewayFromOutput(std::string_view output) {
    // The stripped string lives until the end of this statement, long enough for the view that
    // trimSpace returns. What remains must be exactly one address; two addresses or an error
    // message give "".
    auto a = parseIp(trimSpace(withoutClixml(output)));
    return a ? a->text() : std::string();
}

std::string wifiSummaryFromReport(std::string_view report) {
    std::string out;
    for (auto raw : splitLines(report)) {
        auto line = trimSpace(raw);
        // The first colon divides key from value, so a value such as "a:b" stays whole.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = lowerUnicode(trimSpace(line.substr(0, colon)));
        auto value = trimSpace(line.substr(colon + 1));
        auto has = [&](std::string_view w) { return key.find(w) != std::string::npos; };
        // "ssid" must match in full, or "bssid" would qualify too. The partial words cover longer
        // keys in English and Spanish, such as "authentication" and "autenticación".
        bool qualifies = key == "ssid" || has("authent") || has("autentic") || key == "cipher" || has("cifrado") ||
                         key == "signal" || has("señal") || has("senal");
        if (!qualifies) continue;
        if (!out.empty()) out += " | ";
        out += key;
        out += ": ";
        // The limit holds for each value in bytes, not for the summary as a whole.
        out += firstBytes(value, kWifiValueLimit);
    }
    return out;
}

// ---- Probes ----------------------------------------------------------------

std::size_t resolveHost(const Ctx& ctx, const std::string& host) {
    // The system's resolver cannot be interrupted: the caller stops
    // waiting when the context ends, and the lookup ends by itself.
    return runAbandonable<std::size_t>(ctx, [host] { return platform::countAddresses(host); }).value_or(0);
}

std::optional<std::vector<std::string>> localInterfaces() { return interfaceEntries(platform::enumerateInterfaces()); }

std::string gateway(const Ctx& ctx) {
    // A context that has already ended starts no command.
    if (ctx->done()) return {};
    return gatewayFromOutput(platform::gatewayReport(ctx));
}

std::string wifiSummary(const Ctx& ctx) { return wifiSummaryFromReport(platform::wifiReport(ctx)); }

bool tcpProbe(const Ctx& ctx, const std::string& host, std::int64_t port, std::chrono::milliseconds timeout) {
    // The derived context adds the time-out to the caller's own limits, so whichever ends first
    // stops the attempt.
    Scope scope(Context::withTimeout(ctx, timeout));
    if (scope.ctx()->done()) return false;
    return platform::tcpConnect(scope.ctx(), probeAddress(host, port), timeout);
}

}  // namespace nod
