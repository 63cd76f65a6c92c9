/*
 * Speaks HTTP/1.1 over the raw socket helpers: requests go out byte for byte as given, and replies
 * are parsed from a buffer that the connection keeps between reads. One deadline covers a whole
 * read, however many receives it takes. If the stream ends or time runs out first, the reply comes
 * back with ok false and holds only what was parsed until then. The listener just holds a bound
 * port and asks whether a client waits in its queue.
 */
#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "deadline.h"
#include "socket.h"

namespace nodtest {

std::optional<std::string> Reply::header(std::string_view name) const {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (const auto& [k, v] : headers)
        if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return v;
    return std::nullopt;
}

Conn::Conn(unsigned short port, const char* host, int receiveBuffer) : fd_(sockConnect(host, port, receiveBuffer)) {}

Conn::~Conn() { close(); }

void Conn::close() {
    sockClose(fd_);
    // Forgetting the socket lets close() run again, as the destructor does, without closing a
    // number that was since reused.
    fd_ = kNoSock;
}

bool Conn::send(std::string_view bytes) { return sockSend(fd_, bytes); }

namespace {
// Reads more bytes; false on end of stream, error or time-out.
bool fill(Sock fd, std::string& buf, const Deadline& deadline) {
    char tmp[65536];
    long n = sockRecv(fd, tmp, sizeof tmp, deadline.left());
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}
}  // namespace

Reply Conn::read(std::chrono::milliseconds timeout) {
    Reply r;
    Deadline deadline(timeout);
    std::size_t end;
    // The buffer is searched before the first receive, as an earlier read may have left the next
    // reply in it.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (fd_ == kNoSock || !fill(fd_, buf_, deadline)) return r;
    std::string headText = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t lineEnd = headText.find("\r\n");
    std::string status = headText.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the version and the space fill indexes 0 to 8, so the three characters
    // from 9 are the status, 200.
    r.status = std::atoi(status.substr(9, 3).c_str());
    std::size_t pos = lineEnd == std::string::npos ? headText.size() : lineEnd + 2;
    while (pos < headText.size()) {
        std::size_t e = headText.find("\r\n", pos);
        if (e == std::string::npos) e = headText.size();
        std::string line = headText.substr(pos, e - pos);
        auto c = line.find(':');
        std::string v = line.substr(c + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, c), v);
        pos = e + 2;
    }
    std::size_t len = 0;
    // Without a Content-Length the body counts as empty and the reply ends with its head.
    if (auto cl = r.header("Content-Length")) len = std::strtoull(cl->c_str(), nullptr, 10);
    while (buf_.size() < len)
        if (!fill(fd_, buf_, deadline)) return r;
    r.body = buf_.substr(0, len);
    // Bytes beyond the body belong to the next reply and stay buffered.
    buf_.erase(0, len);
    r.ok = true;
    return r;
}

bool Conn::closedByPeer(std::chrono::milliseconds timeout) {
    Deadline deadline(timeout);
    char tmp[4096];
    // Data that still arrives is thrown away; only the end of the stream (0) or a failed receive
    // (-1) ends the loop.
    for (long n; (n = sockRecv(fd_, tmp, sizeof tmp, deadline.left())) != -1;)
        if (n == 0) return true;
    // An error is a close too (a reset); a time-out is not.
    return !deadline.passed();
}

Listener::Listener(bool ipv6) {
    unsigned short port = 0;
    fd_ = sockListen(ipv6, port);
    if (fd_ != kNoSock) port_ = port;
}

bool Listener::connected(std::chrono::milliseconds wait) const { return sockPending(fd_, wait); }

void Listener::close() {
    sockClose(fd_);
    fd_ = kNoSock;
}

std::string head(std::string_view method, std::string_view path, unsigned short port, std::string_view extra) {
    std::string s(method);
    s += " ";
    s += path;
    s += " HTTP/1.1\r\nHost: 127.0.0.1:";
    s += std::to_string(port);
    s += "\r\n";
    // Each line in `extra` must bring its own CRLF, because the one added next is the blank line
    // that ends the head.
    s += extra;
    s += "\r\n";
    return s;
}

Reply roundTrip(unsigned short port, std::string_view request) {
    Conn c(port);
    if (!c.send(request)) return {};
    return c.read();
}

}  // namespace nodtest
