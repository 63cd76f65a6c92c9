/*
 * Implements the client's socket operations with Winsock, carrying each SOCKET in the signed Sock
 * type. Winsock has to be running before any of them is called, which a static object in this file
 * takes care of. Each wait goes through WSAPoll before the blocking call, and a socket whose
 * set-up fails is closed before kNoSock is returned.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket.h"

namespace nodtest {

namespace {
// Winsock is started once for the test program.
struct Winsock {
    // Runs during static initialisation, before the tests make their first socket.
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
} winsock;

// SOCKET is unsigned and Sock signed but equally wide, so a handle survives the way there and
// back, and kNoSock (-1) becomes INVALID_SOCKET.
SOCKET raw(Sock s) { return static_cast<SOCKET>(s); }
}  // namespace

Sock sockConnect(const char* host, unsigned short port, int receiveBuffer) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // As the window scale is settled in the handshake, a buffer size set after connect would come
    // too late for it.
    if (s != INVALID_SOCKET && receiveBuffer)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return static_cast<Sock>(s);
    if (s != INVALID_SOCKET) ::closesocket(s);
    return kNoSock;
}

Sock sockListen(bool ipv6, unsigned short& port) {
    SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 in the zeroed address asks the system for a free port.
    sockaddr_storage ss{};
    int len;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    // The checks run in order and stop at the first failure. getsockname comes last, and
    // overwrites the address with the one that bind really gave.
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return kNoSock;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return static_cast<Sock>(s);
}

bool sockSend(Sock s, std::string_view bytes) {
    while (!bytes.empty()) {
        // Winsock counts in int, hence the cast. What was not taken in this call is sent in the
        // next round.
        int n = ::send(raw(s), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long sockRecv(Sock s, char* buf, std::size_t size, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{raw(s), POLLRDNORM, 0};
    // Zero or less means the caller's deadline is over; WSAPoll would take a negative value as a
    // wait without end.
    if (timeout.count() <= 0 || ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) <= 0) return -1;
    return ::recv(raw(s), buf, static_cast<int>(size), 0);
}

bool sockPending(Sock s, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{raw(s), POLLRDNORM, 0};
    // On a listener, readable means that a client is queued. revents is checked as well, because
    // WSAPoll also returns above 0 for error conditions.
    return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0 && (p.revents & POLLRDNORM);
}

void sockClose(Sock s) {
    // Sockets are not C runtime descriptors here, so they need closesocket; kNoSock is skipped,
    // which lets a caller close twice.
    if (s != kNoSock) ::closesocket(raw(s));
}

}  // namespace nodtest
