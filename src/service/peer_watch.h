// Watches a connected socket, while a request is being handled, for the
// peer closing its side, and cancels the request's context when it does.
// Nothing is read from the socket.
#pragma once

#include <thread>

#include "base/context.h"

namespace nod {

class PeerWatch {
public:
    PeerWatch(int fd, Ctx ctx);
    ~PeerWatch();
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

private:
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace nod
