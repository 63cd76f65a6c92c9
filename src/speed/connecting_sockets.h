// The sockets that libcurl is connecting for the HTTPS client's transfers,
// so that a transfer can see when a TCP connection attempt of its own has
// ended and its TLS handshake begins (transfer.cpp). libcurl names each
// socket before it connects it (CURLOPT_SOCKOPTFUNCTION) and hands it back
// to be closed (CURLOPT_CLOSESOCKETFUNCTION), possibly long after its
// transfer ended; a socket leaves the set before it is closed, so that a
// number the system gives out again is never taken for it.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <utility>
#include <vector>

namespace nod {

class ConnectingSockets {
public:
    void add(curl_socket_t s, const void* owner);
    void forget(curl_socket_t s);
    void forgetAll(const void* owner);
    // Whether a connection attempt of `owner` has ended, in success or
    // failure.
    bool anyEnded(const void* owner);

private:
    std::mutex mu_;
    std::vector<std::pair<curl_socket_t, const void*>> sockets_;
};

// The one set of the process. Never destroyed: libcurl may hand a socket
// back while the process ends, after function-local statics are gone.
ConnectingSockets& connectingSockets();

// libcurl's CURLOPT_CLOSESOCKETFUNCTION: the socket leaves the set, then
// is closed.
int onCloseSocket(void*, curl_socket_t s);

}  // namespace nod
