// The audit's system operations on Windows: interfaces from
// GetAdaptersAddresses, the default route from PowerShell, the Wi-Fi state
// from netsh, and Winsock for the TCP probe and the name lookup.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "audit/address.h"
#include "audit/address_count.h"
#include "audit/command.h"
#include "audit/platform.h"
#include "audit/code_page_win.h"
#include "audit/text.h"
#include "base/wake.h"
#include "base/win.h"

namespace nod::platform {

namespace {

void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string addressText(const SOCKADDR* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

// What a console program printed, as UTF-8 (netsh writes in the console's
// OEM code page when its output is a pipe): decoded first, then cut to the
// output limit at a whole character. (Each byte decodes to one or more,
// so the first 20000 bytes of output are all that the cut can keep.)
std::string consoleCommand(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args) {
    const unsigned oem = ::GetOEMCP();
    return decodeConsoleOutput(
        runCmd(ctx, program, args), [oem](std::string_view bytes) { return fromCodePage(bytes, oem); },
        kCommandOutputLimit);
}

}  // namespace

std::vector<InterfaceDesc> enumerateInterfaces() {
    std::vector<InterfaceDesc> out;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int i = 0; i < 4 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
        buf.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                    &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        InterfaceDesc d;
        d.name = a->FriendlyName ? win::narrow(a->FriendlyName) : std::string(a->AdapterName);
        d.up = a->OperStatus == IfOperStatusUp;
        d.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            std::string text = addressText(u->Address.lpSockaddr);
            if (text.empty()) continue;
            d.addrs.push_back(text + "/" + std::to_string(u->OnLinkPrefixLength));
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::string gatewayReport(const Ctx& ctx) {
    return consoleCommand(ctx, "powershell.exe",
                          {"-NoProfile", "-NonInteractive", "-Command",
                           "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object "
                           "{$_.NextHop -ne '0.0.0.0'} | Sort-Object RouteMetric | Select-Object -First 1).NextHop"});
}

std::string wifiReport(const Ctx& ctx) { return consoleCommand(ctx, "netsh", {"wlan", "show", "interfaces"}); }

bool tcpConnect(const Ctx& ctx, const std::string& address, std::chrono::milliseconds timeout) {
    startWinsock();
    std::string host;
    std::uint16_t port = 0;
    if (!splitProbeAddress(address, host, port)) return false;
    // Numeric only: the host is always an address.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
    auto until = Clock::now() + timeout;
    SOCKET s = ::WSASocketW(res->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    bool ok = false;
    if (s != INVALID_SOCKET) {
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        if (::connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0) {
            ok = true;
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            Wake wake(ctx);
            ok = wake.wait(static_cast<NativeHandle>(s), Ready::write, until) == Waited::ready;
        }
        ::closesocket(s);
    }
    ::freeaddrinfo(res);
    return ok;
}

std::size_t countAddresses(const std::string& host) {
    startWinsock();
    return resolvedAddressCount(host);
}

}  // namespace nod::platform
