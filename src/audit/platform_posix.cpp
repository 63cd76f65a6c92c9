// The audit's operations that every POSIX system has: interfaces through
// getifaddrs, the TCP connection attempt and the resolver's address count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "audit/address.h"
#include "audit/address_count.h"
#include "audit/platform.h"
#include "base/file.h"
#include "base/wake.h"

namespace nod::platform {

namespace {

int prefixLength(const sockaddr* mask) {
    if (!mask) return -1;
    const unsigned char* b;
    int n;
    if (mask->sa_family == AF_INET) {
        b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        n = 4;
    } else if (mask->sa_family == AF_INET6) {
        b = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        n = 16;
    } else {
        return -1;
    }
    int bits = 0;
    for (int i = 0; i < n; ++i) bits += __builtin_popcount(b[i]);
    return bits;
}

}  // namespace

// getifaddrs lists one entry per address, so an interface can occur several times; its entries are
// gathered by name into one description. A failed call gives an empty list.
std::vector<InterfaceDesc> enumerateInterfaces() {
    std::vector<InterfaceDesc> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    std::map<std::string, std::size_t> index;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_name) continue;
        // For a new name, out.size() is the position its description takes in the push_back below.
        // Positions are stored rather than pointers, because a growing vector moves its elements.
        auto [it, fresh] = index.emplace(p->ifa_name, out.size());
        if (fresh) {
            InterfaceDesc d;
            d.name = p->ifa_name;
            d.up = p->ifa_flags & IFF_UP;
            d.loopback = p->ifa_flags & IFF_LOOPBACK;
            out.push_back(std::move(d));
        }
        auto& d = out[it->second];
        // Checked only after the interface is recorded, so one without an address still appears,
        // with an empty address list.
        if (!p->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        int fam = p->ifa_addr->sa_family;
        if (fam == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, text, sizeof text);
        else if (fam == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ifa_addr)->sin6_addr, text, sizeof text);
        else continue;
        std::string addr = text;
        int bits = prefixLength(p->ifa_netmask);
        if (bits >= 0) {
            addr.push_back('/');
            addr += std::to_string(bits);
        }
        d.addrs.push_back(std::move(addr));
    }
    ::freeifaddrs(list);
    // The system's order: by interface index.
    std::stable_sort(out.begin(), out.end(), [](const InterfaceDesc& a, const InterfaceDesc& b) {
        // A name the system no longer knows has index 0 and sorts first; equal indexes keep their
        // listed order.
        return ::if_nametoindex(a.name.c_str()) < ::if_nametoindex(b.name.c_str());
    });
    return out;
}

namespace {

// Accepts numeric hosts only and looks no name up. Both pointers view the same storage, and the
// family written last tells which layout holds. ss and len are meaningful only after true.
bool parseEndpoint(const std::string& address, sockaddr_storage& ss, socklen_t& len) {
    std::string host;
    std::uint16_t port = 0;
    if (!splitProbeAddress(address, host, port)) return false;
    // The IPv6 flow information and scope id are not set below and have to be zero.
    std::memset(&ss, 0, sizeof ss);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
        return true;
    }
    return false;
}

}  // namespace

bool tcpConnect(const Ctx& ctx, const std::string& address, std::chrono::milliseconds timeout) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!parseEndpoint(address, ss, len)) return false;
    // The deadline is fixed before the socket is made, so the set-up counts against the time-out.
    auto until = Clock::now() + timeout;
    // Portable POSIX: close-on-exec and non-blocking set after the socket
    // is made (a child started meanwhile gets its standard streams alone).
    File sock(::socket(ss.ss_family, SOCK_STREAM, 0));
    if (sock.get() < 0) return false;
    int fd = static_cast<int>(sock.get());
    if (!keepFromChildren(sock.get())) return false;
    int fl = ::fcntl(fd, F_GETFL);
    // Without O_NONBLOCK, connect itself could block past the deadline and the context's
    // cancellation. The flags already set are kept.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return false;
    Wake wake(ctx);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
    // EINPROGRESS means that the attempt has started; any other error is final. A wait that ends
    // for any reason but readiness counts as no connection.
    if (errno != EINPROGRESS || wake.wait(sock.get(), Ready::write, until) != Waited::ready) return false;
    // A writable socket shows only that the attempt has ended: a refused one becomes writable too.
    // SO_ERROR holds the outcome, 0 for a connection or, for example, ECONNREFUSED.
    int err = 0;
    socklen_t el = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
}

std::size_t countAddresses(const std::string& host) { return resolvedAddressCount(host); }

}  // namespace nod::platform
