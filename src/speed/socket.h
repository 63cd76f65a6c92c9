// The client's own look at the sockets that libcurl opens for it, one file
// per system (socket_posix.cpp, socket_win.cpp): whether a TCP connection
// attempt has ended, and closing a socket handed back by libcurl.
#pragma once

#include <curl/curl.h>

namespace nod {

// Whether the connection attempt on `s` has ended (the socket is writable
// or has failed), without waiting.
bool connectAttemptEnded(curl_socket_t s);

// Closes `s`; 0 on success.
int closeSocket(curl_socket_t s);

}  // namespace nod
