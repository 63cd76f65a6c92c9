/*
 * Runs one thread that polls the socket and an eventfd together: the peer's closing cancels the
 * request, while the destructor's write to the eventfd ends the thread.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "service/peer_watch.h"

namespace nod {

PeerWatch::PeerWatch(int fd, Ctx ctx) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return;
    try {
        thread_ = std::thread([fd, wake = wake_, ctx = std::move(ctx)] {
            pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
            for (;;) {
                int r = ::poll(p, 2, -1);
                if (r < 0 && errno == EINTR) continue;
                // Checked before the socket, so a watch being ended does not cancel even if the
                // peer closed too.
                if (r < 0 || p[1].revents) return;
                if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
                    ctx->cancel();
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        // Without a watcher the request is still bounded by its deadline.
    }
}

PeerWatch::~PeerWatch() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // Closed only after the join, since the thread polls this descriptor until it returns.
    if (wake_ >= 0) ::close(wake_);
}

}  // namespace nod
