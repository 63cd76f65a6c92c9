/*
 * Keeps a mutex-guarded list of sockets, each paired with an owner pointer that is compared but
 * never dereferenced.
 */
#include "speed/connecting_sockets.h"

#include <algorithm>

#include "speed/socket.h"

namespace nod {

void ConnectingSockets::add(curl_socket_t s, const void* owner) {
    std::lock_guard lk(mu_);
    sockets_.emplace_back(s, owner);
}

void ConnectingSockets::forget(curl_socket_t s) {
    std::lock_guard lk(mu_);
    // Erases nothing when forgetAll() has already dropped the entry.
    std::erase_if(sockets_, [&](const auto& e) { return e.first == s; });
}

void ConnectingSockets::forgetAll(const void* owner) {
    std::lock_guard lk(mu_);
    std::erase_if(sockets_, [&](const auto& e) { return e.second == owner; });
}

// Probes under the lock, so onCloseSocket() cannot close a listed socket in the middle of a probe.
bool ConnectingSockets::anyEnded(const void* owner) {
    std::lock_guard lk(mu_);
    for (const auto& [s, o] : sockets_)
        if (o == owner && connectAttemptEnded(s)) return true;
    return false;
}

ConnectingSockets& connectingSockets() {
    static auto* set = new ConnectingSockets;
    return *set;
}

int onCloseSocket(void*, curl_socket_t s) {
    connectingSockets().forget(s);
    return closeSocket(s);
}

}  // namespace nod
