/*
 * The same zero-wait check through WSAPoll; a Winsock socket is closed with closesocket.
 */
#include <winsock2.h>

#include "speed/socket.h"

namespace nod {

bool connectAttemptEnded(curl_socket_t s) {
    WSAPOLLFD p{s, POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, 0) > 0 && p.revents != 0;
}

int closeSocket(curl_socket_t s) { return ::closesocket(s); }

}  // namespace nod
