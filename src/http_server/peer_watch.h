// Watches a connected socket, while a request is being handled, for the
// peer closing its side, and cancels the request's context when it does.
// Nothing is read from the socket.
#pragma once

#include <thread>

#include "base/context.h"
#include "base/wake.h"

namespace nod {

class PeerWatch {
public:
    PeerWatch(NativeHandle socket, Ctx ctx);
    ~PeerWatch();
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

private:
    Wake wake_;  // fired when the watch ends
    std::thread thread_;
};

}  // namespace nod
