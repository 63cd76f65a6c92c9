// The wake-up on Linux: an eventfd, polled beside the awaited descriptor.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/wake.h"

namespace nod {

Wake::Wake(Ctx ctx) : ctx_(std::move(ctx)), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_.valid()) hook_ = ctx_->onCancel([this] { fire(); });
}

Wake::~Wake() { hook_.release(); }

// Nothing reads the eventfd back, so its count stays above zero and every later wait() finds it
// readable. That is also why a failed write on a full counter loses nothing.
void Wake::fire() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(static_cast<int>(event_.get()), &one, sizeof one);
}

Waited Wake::wait(NativeHandle h, Ready what, Clock::time_point until) {
    if (!ok()) return Waited::failed;
    until = std::min(until, ctx_->deadline());
    short events = what == Ready::read ? POLLIN : what == Ready::write ? POLLOUT : POLLRDHUP;
    for (;;) {
        // Tested before the clock, so a cancelled context whose deadline has also passed reports
        // woken.
        if (ctx_->cancelled()) return Waited::woken;
        auto now = Clock::now();
        if (now >= until) return Waited::timedOut;
        int ms = -1;
        if (until != Clock::time_point::max()) {
            // Rounded up, so that the wait does not end a hair early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            // poll() takes an int; a longer wait is cut here and the loop goes round again for the
            // rest.
            ms = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p[2] = {{static_cast<int>(h), events, 0}, {static_cast<int>(event_.get()), POLLIN, 0}};
        int r = ::poll(p, 2, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Waited::failed;
        }
        if (p[1].revents) return Waited::woken;
        // revents also carries errors and hang-ups, so a refused connect counts as ready too.
        if (p[0].revents) return Waited::ready;
    }
}

}  // namespace nod
