#include <system_error>

#include "service/peer_watch.h"

namespace nod {

PeerWatch::PeerWatch(NativeHandle socket, Ctx ctx)
    : stop_(Context::withCancel(Context::background())), wake_(std::make_unique<Wake>(stop_)) {
    if (!wake_->ok()) return;
    try {
        thread_ = std::thread([socket, wake = wake_.get(), ctx = std::move(ctx)] {
            if (wake->wait(socket, Ready::peerClosed) == Waited::ready) ctx->cancel();
        });
    } catch (const std::system_error&) {
        // Without a watcher the request is still bounded by its deadline.
    }
}

PeerWatch::~PeerWatch() {
    stop_->cancel();
    if (thread_.joinable()) thread_.join();
}

}  // namespace nod
