// A raw HTTP/1.1 client for tests: sends exact bytes over a real socket and
// reads one reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nodtest {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool ok = false;  // a whole reply was read
    // First value of a header, without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

class Conn {
public:
    // A receive buffer of `receiveBuffer` bytes when it is not 0.
    explicit Conn(unsigned short port, const char* host = "127.0.0.1", int receiveBuffer = 0);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    bool connected() const { return fd_ != -1; }
    bool send(std::string_view bytes);
    // Reads one reply (Content-Length framed) within the time-out.
    Reply read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection within the time-out.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();

private:
    std::intptr_t fd_ = -1;
    std::string buf_;
};

// A TCP listener on the loopback address with a port chosen by the system;
// it accepts nothing by itself (the kernel completes handshakes into its
// queue). `ipv6` listens on ::1; `ok()` is false where that is not possible.
class Listener {
public:
    explicit Listener(bool ipv6 = false);
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    // Whether a client connected (and waits to be accepted) within `wait`.
    bool connected(std::chrono::milliseconds wait) const;
    void close();

private:
    std::intptr_t fd_ = -1;
    unsigned short port_ = 0;
};

// A request head: "METHOD path HTTP/1.1", Host 127.0.0.1:port, the extra
// header lines and the blank line.
std::string head(std::string_view method, std::string_view path, unsigned short port, std::string_view extra = "");
// One request on a new connection.
Reply roundTrip(unsigned short port, std::string_view request);

}  // namespace nodtest
