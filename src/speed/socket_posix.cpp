/*
 * Polls without waiting; poll reports errors unasked, so a failed attempt counts as ended.
 */
#include <poll.h>
#include <unistd.h>

#include "speed/socket.h"

namespace nod {

bool connectAttemptEnded(curl_socket_t s) {
    pollfd p{s, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

int closeSocket(curl_socket_t s) { return ::close(s); }

}  // namespace nod
