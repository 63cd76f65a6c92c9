// The few socket operations of the raw test client, one file per system
// (socket_posix.cpp, socket_win.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nodtest {

using Sock = std::intptr_t;
inline constexpr Sock kNoSock = -1;

// A TCP connection to host:port (IPv4), or kNoSock; with a receive buffer
// of that many bytes when receiveBuffer is not 0.
Sock sockConnect(const char* host, unsigned short port, int receiveBuffer = 0);
// A listener on the loopback address with a port chosen by the system, or
// kNoSock; `port` receives the port.
Sock sockListen(bool ipv6, unsigned short& port);
// Sends every byte; false on error.
bool sockSend(Sock s, std::string_view bytes);
// Waits up to `timeout` for bytes: their count, 0 at the end of the stream,
// -1 on error or time-out.
long sockRecv(Sock s, char* buf, std::size_t size, std::chrono::milliseconds timeout);
void sockClose(Sock s);
// Whether a connection waits to be accepted on listener `s` within `timeout`.
bool sockPending(Sock s, std::chrono::milliseconds timeout);

}  // namespace nodtest
