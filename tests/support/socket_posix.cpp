/*
 * Implements the client's socket operations with POSIX calls, a Sock being the file descriptor
 * itself. Waiting is done with poll before a blocking receive, so the sockets need no non-blocking
 * mode. Failures come back as kNoSock, false or -1, and a socket that could not be fully set up is
 * closed first.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socket.h"

namespace nodtest {

Sock sockConnect(const char* host, unsigned short port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The size is set before connecting because TCP agrees on its window scale during the
    // handshake.
    if (fd >= 0 && receiveBuffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return kNoSock;
}

Sock sockListen(bool ipv6, unsigned short& port) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed storage leaves the port at 0, which makes bind choose a free one; getsockname
    // then reads back which it was.
    sockaddr_storage ss{};
    socklen_t len;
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
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return kNoSock;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

bool sockSend(Sock s, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program.
        ssize_t n = ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        // send may take only part of the bytes: if 4 of 10 went out, the next round sends the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long sockRecv(Sock s, char* buf, std::size_t size, std::chrono::milliseconds timeout) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // A negative time-out would make poll wait for ever, so a deadline that has passed counts as a
    // time-out at once.
    if (timeout.count() <= 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    return static_cast<long>(::recv(static_cast<int>(s), buf, size, 0));
}

bool sockPending(Sock s, std::chrono::milliseconds timeout) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    // A listener is readable when its queue holds a connection. Nothing is accepted, so asking
    // again gives the same answer while it waits.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN);
}

void sockClose(Sock s) {
    if (s != kNoSock) ::close(static_cast<int>(s));
}

}  // namespace nodtest
