#include <system_error>

#include "http_server/peer_watch.h"

namespace nod {

PeerWatch::PeerWatch(NativeHandle socket, Ctx ctx) : wake_(Context::background()) {
    if (!wake_.ok()) return;
    try {
        thread_ = std::thread([this, socket, ctx = std::move(ctx)] {
            if (wake_.wait(socket, Ready::peerClosed) == Waited::ready) ctx->cancel();
        });
    } catch (const std::system_error&) {
        // Without a watcher the request is still bounded by its deadline.
    }
}

PeerWatch::~PeerWatch() {
    wake_.fire();
    if (thread_.joinable()) thread_.join();
}

}  // namespace nod
