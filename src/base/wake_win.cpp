// The wake-up on Windows: a manual-reset event, waited for beside the
// awaited object. Sockets are waited for through an event of their own
// (WSAEventSelect), which puts them in non-blocking mode for the wait.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "base/wake.h"
#include "base/win.h"

namespace nod {

Wake::Wake(Ctx ctx) : ctx_(std::move(ctx)), event_(win::native(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (event_.valid()) hook_ = ctx_->onCancel([this] { fire(); });
}

Wake::~Wake() { hook_.release(); }

void Wake::fire() { ::SetEvent(win::handle(event_.get())); }

namespace {

// Waits for `object` or `wake` until `until`; 0 object, 1 wake, 2 time, 3 failure.
int waitTwo(HANDLE object, HANDLE wake, const Ctx& ctx, Clock::time_point until) {
    for (;;) {
        if (ctx->cancelled()) return 1;
        auto now = Clock::now();
        if (now >= until) return 2;
        DWORD ms = INFINITE;
        if (until != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            ms = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        HANDLE both[2] = {object, wake};
        DWORD r = ::WaitForMultipleObjects(2, both, FALSE, ms);
        if (r == WAIT_OBJECT_0) return 0;
        if (r == WAIT_OBJECT_0 + 1) return 1;
        if (r != WAIT_TIMEOUT) return 3;
    }
}

}  // namespace

Waited Wake::wait(NativeHandle h, Ready what, Clock::time_point until) {
    if (!ok()) return Waited::failed;
    until = std::min(until, ctx_->deadline());
    HANDLE wake = win::handle(event_.get());
    static constexpr Waited byCode[] = {Waited::ready, Waited::woken, Waited::timedOut, Waited::failed};
    if (what == Ready::read) return byCode[waitTwo(win::handle(h), wake, ctx_, until)];

    auto sock = static_cast<SOCKET>(h);
    WSAEVENT ev = ::WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) return Waited::failed;
    long events = what == Ready::write ? FD_CONNECT : FD_CLOSE;
    Waited out = Waited::failed;
    if (::WSAEventSelect(sock, ev, events) == 0) {
        out = byCode[waitTwo(ev, wake, ctx_, until)];
        WSANETWORKEVENTS happened{};
        if (out == Waited::ready && what == Ready::write &&
            (::WSAEnumNetworkEvents(sock, ev, &happened) != 0 || happened.iErrorCode[FD_CONNECT_BIT] != 0))
            out = Waited::failed;  // the connection was refused or failed
        ::WSAEventSelect(sock, nullptr, 0);
        if (what == Ready::peerClosed) {
            u_long blocking = 0;  // as the socket's owner left it
            ::ioctlsocket(sock, FIONBIO, &blocking);
        }
    }
    ::WSACloseEvent(ev);
    return out;
}

}  // namespace nod
