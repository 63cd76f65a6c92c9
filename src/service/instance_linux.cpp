// The channel on Linux: a Unix stream socket in the abstract namespace,
// which writes no file and goes with the last descriptor of the process
// that bound it, however it ends. Anyone in the same network namespace can
// connect, so each side checks the other's user (SO_PEERCRED) before a
// byte is read or written.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/wake.h"
#include "service/instance.h"

namespace nod {

namespace {

using namespace std::chrono_literals;

// The abstract address: a leading zero byte, then the name.
socklen_t abstractAddress(const std::string& name, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

File streamSocket() { return File(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }

// The peer runs as the user this process runs as.
bool peerIsSameUser(const File& s) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(static_cast<int>(s.get()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

// Sends all the bytes before `until`; `closed` when the peer closed first.
Sent sendAll(const File& s, std::string_view bytes, Wake& wake, Clock::time_point until) {
    while (!bytes.empty()) {
        ssize_t n = ::send(static_cast<int>(s.get()), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (wake.wait(s.get(), Ready::write, until) != Waited::ready) return Sent::failed;
        } else {
            return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Sent::closed : Sent::failed;
        }
    }
    return Sent::all;
}

// Reads one chunk into `into`: the bytes read, 0 at the end (or a reset),
// -1 on failure or when `until` passes first.
long readSome(const File& s, std::string& into, Wake& wake, Clock::time_point until) {
    char buf[128];
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(s.get()), buf, sizeof buf, 0);
        if (n >= 0) {
            into.append(buf, static_cast<std::size_t>(n));
            return static_cast<long>(n);
        }
        if (errno == EINTR) continue;
        // A peer that closed with our bytes unread resets the connection.
        if (errno == ECONNRESET) return 0;
        if (errno != EAGAIN || wake.wait(s.get(), Ready::read, until) != Waited::ready) return -1;
    }
}

void answerOne(const Ctx& ctx, File conn, Wake& wake, std::string_view reply, const std::function<void()>& answered) {
    if (!peerIsSameUser(conn)) return;
    const auto until = Clock::now() + kRequestWait;
    if (!readShowPageRequest([&](std::string& into) { return readSome(conn, into, wake, until); })) return;
    // Nothing is promised once the copy has begun to end. A peer that left
    // has its request read all the same; the send then finds it gone
    // (EPIPE), and nothing is shown for it.
    if (ctx->cancelled()) return;
    if (sendAll(conn, reply, wake, Clock::now() + kRequestWait) == Sent::all) answered();
}

}  // namespace

std::string instanceChannelName() { return "tavrin-nodrella-" + std::to_string(::geteuid()); }

Claimed claimChannel(const std::string& name, File& out) {
    File s = streamSocket();
    if (!s.valid()) return Claimed::failed;
    sockaddr_un addr;
    socklen_t len = abstractAddress(name, addr);
    if (::bind(static_cast<int>(s.get()), reinterpret_cast<const sockaddr*>(&addr), len) != 0)
        return errno == EADDRINUSE ? Claimed::taken : Claimed::failed;
    if (::listen(static_cast<int>(s.get()), 16) != 0) return Claimed::failed;
    out = std::move(s);
    return Claimed::claimed;
}

Asked askHolder(const std::string& name, std::string_view request, Clock::time_point deadline) {
    Wake wake(Context::background());
    sockaddr_un addr;
    socklen_t len = abstractAddress(name, addr);
    File s;
    for (;;) {
        s = streamSocket();
        if (!s.valid()) return {};
        if (::connect(static_cast<int>(s.get()), reinterpret_cast<const sockaddr*>(&addr), len) == 0) break;
        if (errno == ECONNREFUSED) return {Asked::absent, {}};
        // A full queue of pending connections: try again shortly.
        if (errno != EAGAIN || Clock::now() + 20ms >= deadline) return {};
        std::this_thread::sleep_for(20ms);
    }
    if (!peerIsSameUser(s)) return {};
    return exchangeWithHolder([&] { return sendAll(s, request, wake, deadline); },
                              [&](std::string& into) { return readSome(s, into, wake, deadline); });
}

void answerChannel(const Ctx& ctx, const File& channel, std::string_view reply, const std::function<void()>& answered) {
    Wake wake(ctx);
    for (;;) {
        int fd = ::accept4(static_cast<int>(channel.get()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            answerOne(ctx, File(fd), wake, reply, answered);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory for now: the peer waits in the
            // queue meanwhile.
            if (ctx->waitFor(100ms)) return;
            continue;
        }
        if (errno != EAGAIN || wake.wait(channel.get(), Ready::read) != Waited::ready) return;
    }
}

}  // namespace nod
