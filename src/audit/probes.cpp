#include "audit/probes.h"

#include <algorithm>
#include <cstdlib>

#include "audit/ipaddr.h"
#include "audit/platform.h"
#include "audit/text.h"
#include "base/process.h"

namespace nod {

const CommandLine kWindowsGatewayCommand{
    "powershell.exe",
    {"-NoProfile", "-NonInteractive", "-Command",
     "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object "
     "{$_.NextHop -ne '0.0.0.0'} | Sort-Object RouteMetric | Select-Object -First 1).NextHop"}};
const CommandLine kWindowsWifiCommand{"netsh", {"wlan", "show", "interfaces"}};
const CommandLine kNmcliWifiCommand{
    "nmcli",
    {"-t", "-f", "IN-USE,SSID,SECURITY,RSN-FLAGS,WPA-FLAGS,SIGNAL", "device", "wifi", "list",
     "--rescan", "no"}};

// ---- Pure steps ----------------------------------------------------------

std::optional<std::vector<std::string>> interfaceEntries(const std::vector<InterfaceDesc>& ifaces) {
    std::optional<std::vector<std::string>> out;
    for (const auto& ifc : ifaces) {
        if (ifc.loopback || !ifc.up || !ifc.addrsListed) continue;
        std::string joined;
        for (const auto& text : ifc.addrs) {
            std::string_view ip = std::string_view(text).substr(0, text.find('/'));
            auto a = parseIp(ip);
            if (!a || a->isLoopback() || a->isLinkLocalUnicast()) continue;
            if (!joined.empty()) joined += ", ";
            joined += ip;
        }
        if (joined.empty()) continue;
        if (!out) out.emplace();
        out->push_back(ifc.name + ": " + joined);
    }
    return out;
}

std::string gatewayFromOutput(std::string_view output) {
    auto a = parseIp(trimSpace(output));
    return a ? a->text() : std::string();
}

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool parseHex(std::string_view s, unsigned long& v) {
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    return true;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string gatewayFromRouteTable(std::string_view table) {
    constexpr unsigned long kRouteUp = 0x1;
    bool found = false;
    unsigned long bestMetric = 0, bestGateway = 0;
    bool header = true;
    for (auto line : lines(table)) {
        if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
            header = false;
            continue;
        }
        auto f = fields(line);
        if (f.size() < 8) continue;
        unsigned long dest, gw, flags, mask;
        if (!parseHex(f[1], dest) || !parseHex(f[2], gw) || !parseHex(f[3], flags) ||
            !parseHex(f[7], mask))
            continue;
        char* end = nullptr;
        std::string metricText(f[6]);
        unsigned long metric = std::strtoul(metricText.c_str(), &end, 10);
        if (*end != '\0') continue;
        if (dest != 0 || mask != 0 || gw == 0 || !(flags & kRouteUp)) continue;
        if (!found || metric < bestMetric) {
            found = true;
            bestMetric = metric;
            bestGateway = gw;
        }
    }
    if (!found) return {};
    // The address is stored in network order, printed as a host-order word.
    return std::to_string(bestGateway & 0xff) + "." + std::to_string((bestGateway >> 8) & 0xff) +
           "." + std::to_string((bestGateway >> 16) & 0xff) + "." +
           std::to_string((bestGateway >> 24) & 0xff) + "\n";
}

std::string wifiSummaryFromReport(std::string_view report) {
    std::string out;
    for (auto raw : lines(report)) {
        auto line = trimSpace(raw);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = lowerUnicode(trimSpace(line.substr(0, colon)));
        auto value = trimSpace(line.substr(colon + 1));
        auto has = [&](std::string_view w) { return key.find(w) != std::string::npos; };
        bool qualifies = key == "ssid" || has("authent") || has("autentic") || key == "cipher" ||
                         has("cifrado") || key == "signal" || has("se\xc3\xb1" "al") || has("senal");
        if (!qualifies) continue;
        if (!out.empty()) out += " | ";
        out += key;
        out += ": ";
        out += firstBytes(value, kWifiValueLimit);
    }
    return out;
}

namespace {

// Splits a terse nmcli line at its unescaped colons, undoing "\:" and "\\".
std::vector<std::string> terseFields(std::string_view line) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            out.back().push_back(line[++i]);
        } else if (c == ':') {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

bool hasWord(std::string_view s, std::string_view w) {
    for (std::size_t i = 0; (i = s.find(w, i)) != std::string_view::npos; i += w.size()) {
        bool startOk = i == 0 || s[i - 1] == ' ';
        bool endOk = i + w.size() == s.size() || s[i + w.size()] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// NetworkManager's security words in the wording of the Windows report.
std::string authentication(std::string_view security) {
    bool enterprise = hasWord(security, "802.1X");
    const char* suffix = enterprise ? "-Enterprise" : "-Personal";
    if (hasWord(security, "WPA3") || hasWord(security, "SAE")) return std::string("WPA3") + suffix;
    if (hasWord(security, "WPA2")) return std::string("WPA2") + suffix;
    if (hasWord(security, "WPA1") || hasWord(security, "WPA")) return std::string("WPA") + suffix;
    if (hasWord(security, "WEP")) return "WEP";
    if (hasWord(security, "OWE")) return "OWE";
    if (enterprise) return "802.1X";
    return "Open";
}

std::string cipher(std::string_view rsnFlags, std::string_view wpaFlags, const std::string& auth) {
    for (auto flags : {rsnFlags, wpaFlags}) {
        std::string found;
        for (auto w : fields(flags)) {
            if (w.substr(0, 5) != "pair_") continue;
            std::string name(w.substr(5));
            for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!found.empty()) found += "/";
            found += name;
        }
        if (!found.empty()) return found;
    }
    if (auth == "WEP") return "WEP";
    if (auth == "Open") return "None";
    return {};
}

}  // namespace

std::string reportFromNmcli(std::string_view terse) {
    std::string out;
    for (auto line : lines(terse)) {
        auto f = terseFields(line);
        if (f.size() != 6 || f[0] != "*") continue;
        std::string auth = authentication(f[2]);
        out += "SSID: " + f[1] + "\n";
        out += "Authentication: " + auth + "\n";
        std::string c = cipher(f[3], f[4], auth);
        if (!c.empty()) out += "Cipher: " + c + "\n";
        if (!f[5].empty()) out += "Signal: " + f[5] + "%\n";
    }
    return out;
}

std::string probeAddress(std::string_view host, std::int64_t port) {
    std::string out;
    bool v6 = host.find(':') != std::string_view::npos;
    if (v6) out.push_back('[');
    out.append(host);
    if (v6) out.push_back(']');
    out.push_back(':');
    out += std::to_string(port);
    return out;
}

namespace {

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= s.size()) {
        auto j = s.find(';', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        // Entries may be quoted.
        part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
        out.push_back(part);
        i = j + 1;
    }
    return out;
}

bool isAbsWindows(const std::string& p) {
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
        (p[2] == '\\' || p[2] == '/'))
        return true;
    return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

bool hasExtension(const std::string& file) {
    auto i = file.find_last_of(":\\/.");
    return i != std::string::npos && file[i] == '.';
}

std::string findExecutable(const std::string& file, const std::vector<std::string>& exts,
                           const WindowsLookup& env) {
    if (hasExtension(file) && env.isFile(file)) return file;
    for (const auto& e : exts)
        if (env.isFile(file + e)) return file + e;
    return {};
}

std::string joinWindows(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    char last = dir.back();
    return (last == '\\' || last == '/') ? dir + file : dir + "\\" + file;
}

}  // namespace

std::string lookPathWindows(const std::string& name, const WindowsLookup& env) {
    std::vector<std::string> exts;
    for (auto e : splitList(env.pathExt.empty() ? ".COM;.EXE;.BAT;.CMD" : env.pathExt)) {
        if (e.empty()) continue;
        if (e[0] != '.') e = "." + e;
        for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        exts.push_back(e);
    }
    if (name.find_first_of(":\\/") != std::string::npos) {
        // A path: taken as it is only when absolute.
        return isAbsWindows(name) ? findExecutable(name, exts, env) : std::string();
    }
    std::string inCurrentDir = findExecutable(".\\" + name, exts, env);
    for (const auto& dir : splitList(env.path)) {
        std::string found = findExecutable(joinWindows(dir, name), exts, env);
        if (found.empty()) continue;
        if (!isAbsWindows(found)) return {};  // a relative PATH entry
        if (!inCurrentDir.empty() && !env.sameFile(inCurrentDir, found)) return {};
        return found;
    }
    return {};
}

// ---- Probes ----------------------------------------------------------------

std::string runCmd(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args) {
    Scope scope(Context::withTimeout(ctx, std::chrono::seconds(4)));
    auto r = runProgram(scope.ctx(), program, args, kCommandOutputLimit);
    return r.ok ? std::move(r.output) : std::string();
}

std::optional<std::vector<std::string>> localInterfaces() {
    return interfaceEntries(platform::enumerateInterfaces());
}

#ifdef _WIN32
std::string gateway(const Ctx& ctx) {
    return gatewayFromOutput(runCmd(ctx, kWindowsGatewayCommand.program, kWindowsGatewayCommand.args));
}

std::string wifiSummary(const Ctx& ctx) {
    return wifiSummaryFromReport(runCmd(ctx, kWindowsWifiCommand.program, kWindowsWifiCommand.args));
}
#else
std::string gateway(const Ctx& ctx) {
    if (ctx->done()) return {};
    return gatewayFromOutput(gatewayFromRouteTable(platform::routeTable()));
}

std::string wifiSummary(const Ctx& ctx) {
    return wifiSummaryFromReport(
        reportFromNmcli(runCmd(ctx, kNmcliWifiCommand.program, kNmcliWifiCommand.args)));
}
#endif

bool tcpProbe(const Ctx& ctx, const std::string& host, std::int64_t port,
              std::chrono::milliseconds timeout) {
    Scope scope(Context::withTimeout(ctx, timeout));
    if (scope.ctx()->done()) return false;
    return platform::tcpConnect(scope.ctx(), probeAddress(host, port), timeout);
}

}  // namespace nod
