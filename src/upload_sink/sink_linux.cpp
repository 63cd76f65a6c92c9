// The sink's one thread: epoll over the listener and every connection, a
// deadline each (the head's, the body's pace, an answered body's drain).
#include "upload_sink/sink.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace nod::sink {
namespace {

using Clock = std::chrono::steady_clock;

// One accepted socket. It moves from Head to Body when its head has been read, and to Drain when
// it is refused; an acknowledged one is dropped at once.
struct Connection {
    enum class At { Head, Body, Drain };
    At at = At::Head;
    std::string head;
    Clock::time_point start;
    Head request;
    ChunkedLength chunked;
    std::uint64_t received = 0;  // body bytes as they came, framing and all
    // Has to match the time in this connection's entry in deadlines_, since that entry is looked
    // up by its value; schedule() changes both together.
    Clock::time_point deadline;
};

Clock::time_point after(Clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Owns the epoll descriptor and the accepted sockets; the listener and the stop descriptor stay
// the caller's. Between events each connection has one entry in connections_ and one in
// deadlines_, which schedule() and drop() keep in step.
class Sink {
public:
    Sink(int listener, int stop, const Options& options) : listener_(listener), stop_(stop), options_(options) {}
    ~Sink() {
        for (auto& [fd, c] : connections_) ::close(fd);
        if (epoll_ >= 0) ::close(epoll_);
    }

    int run() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return fail("epoll_create1");
        if (!watch(listener_) || !watch(stop_)) return fail("epoll_ctl");
        epoll_event events[256];
        for (;;) {
            const int n = epoll_wait(epoll_, events, 256, waitMs());
            // On EINTR n is -1, so the loop below is skipped and only the deadlines are looked at.
            if (n < 0 && errno != EINTR) return fail("epoll_wait");
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                // Connections still open get no answer here: the destructor closes them.
                if (fd == stop_) return 0;
                if (fd == listener_) accept();
                else readFrom(fd);
            }
            expire();
        }
    }

private:
    int fail(const char* what) {
        std::fprintf(stderr, "nodrella-upload-sink: %s: %s\n", what, std::strerror(errno));
        return 1;
    }

    bool watch(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
    }

    int waitMs() const {
        if (deadlines_.empty()) return -1;
        const auto left = deadlines_.begin()->first - Clock::now();
        // Rounded up, so that the wait does not end just short of the deadline: with 0.4 ms left,
        // rounding down would give 0 and the loop would spin until the time came.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
    }

    void accept() {
        for (;;) {
            // The flags apply to the new socket, not to the listener, which must be non-blocking
            // itself: this loop ends only when accept4 fails, and would otherwise hang on an empty
            // queue.
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN; or out of descriptors, tried again at the next connection
            }
            if (static_cast<int>(connections_.size()) >= options_.maxConnections || !watch(fd)) {
                ::close(fd);
                continue;
            }
            Connection& c = connections_[fd];
            c.start = Clock::now();
            // The clock starts at the accept, and an unfinished head does not move this deadline:
            // the whole head has to come within the grace time.
            schedule(fd, c, after(c.start, options_.pace.graceSeconds));
        }
    }

    void schedule(int fd, Connection& c, Clock::time_point at) {
        // The old entry goes first, while c.deadline still holds its time. For a new connection
        // there is none, and the erase does nothing.
        deadlines_.erase({c.deadline, fd});
        c.deadline = at;
        deadlines_.insert({at, fd});
    }

    // Destroys the Connection, so a caller's reference to it is dead afterwards. Closing the
    // descriptor also takes it out of the epoll set.
    void drop(int fd) {
        auto it = connections_.find(fd);
        if (it == connections_.end()) return;
        deadlines_.erase({it->second.deadline, fd});
        connections_.erase(it);
        ::close(fd);
    }

    // Answers and ends: at once when the whole body has come, after a
    // drain otherwise (whatever else comes is read and dropped meanwhile).
    void answer(int fd, Connection& c, const std::string& reply, bool whole) {
        const ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A reply that does not go out in one send is given up, so no unsent rest is kept and
        // epoll never has to watch for writability.
        if (whole || sent != static_cast<ssize_t>(reply.size())) return drop(fd);
        // The peer sees the end of the answer while its own bytes can still be read here.
        shutdown(fd, SHUT_WR);
        c.at = Connection::At::Drain;
        c.head.clear();
        c.head.shrink_to_fit();
        schedule(fd, c, after(Clock::now(), options_.drainSeconds));
    }

    void refuse(int fd, Connection& c, Refusal refusal) { answer(fd, c, refusalReply(refusal, options_.pace), false); }

    void acknowledge(int fd, Connection& c, std::uint64_t bytes) { answer(fd, c, acknowledgement(bytes), true); }

    void readFrom(int fd) {
        auto it = connections_.find(fd);
        if (it == connections_.end()) return;
        Connection& c = it->second;
        for (;;) {
            const ssize_t n = recv(fd, buffer_, sizeof buffer_, MSG_DONTWAIT);
            // The peer has closed its side: no answer is sent, even if the body was incomplete.
            if (n == 0) return drop(fd);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) drop(fd);
                return;
            }
            // Dropped without moving the deadline, so a peer that keeps sending does not lengthen
            // its drain.
            if (c.at == Connection::At::Drain) continue;
            // After false, c may no longer exist and must not be touched. If it is draining
            // instead, epoll reports any unread bytes again, being level-triggered.
            if (!take(fd, c, std::string_view(buffer_, static_cast<std::size_t>(n)))) return;
        }
    }

    // False once the connection is answered or gone.
    bool take(int fd, Connection& c, std::string_view data) {
        if (c.at == Connection::At::Head) {
            c.head.append(data);
            // The head is parsed again from its first byte each time more arrives, so its end is
            // found even when split between two reads.
            c.request = readHead(c.head);
            switch (c.request.status) {
                case HeadStatus::More: return true;
                case HeadStatus::Bad: refuse(fd, c, Refusal::Bad); return false;
                case HeadStatus::TooLarge: refuse(fd, c, Refusal::TooLarge); return false;
                case HeadStatus::Ok: break;
            }
            c.at = Connection::At::Body;
            // A copy, because the start of the body lies in c.head, which is emptied next. It may
            // be empty; body() still has to run, as a request of length 0 is complete already.
            const std::string rest = c.head.substr(c.request.size);
            c.head.clear();
            c.head.shrink_to_fit();
            return body(fd, c, rest);
        }
        return body(fd, c, data);
    }

    bool body(int fd, Connection& c, std::string_view data) {
        if (c.request.chunked) {
            std::size_t used = 0;
            const auto status = c.chunked.feed(data, used);
            // Framing counts towards the pace, so small chunks do not make a sender look slower
            // than it is; the acknowledgement reports the payload alone.
            c.received += used;
            if (status == ChunkedLength::Status::Done) return acknowledge(fd, c, c.chunked.payload()), false;
            if (status == ChunkedLength::Status::Bad) return refuse(fd, c, Refusal::Bad), false;
            if (status == ChunkedLength::Status::TooLarge) return refuse(fd, c, Refusal::TooLarge), false;
        } else {
            // Bytes past the announced length are ignored, which keeps the subtraction from going
            // below zero.
            c.received += std::min<std::uint64_t>(data.size(), c.request.length - c.received);
        }
        if (!c.request.chunked && c.received == c.request.length) return acknowledge(fd, c, c.received), false;
        // Measured from the start and not from the last read, so it is the average rate that
        // counts: a fast beginning makes up for a later pause.
        schedule(fd, c, after(c.start, behindAfter(options_.pace, c.received)));
        return true;
    }

    void expire() {
        const auto now = Clock::now();
        // Each turn drops the connection or, through refuse(), may move its deadline on to the end
        // of the drain, so the set's first entry changes every time.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const int fd = deadlines_.begin()->second;
            Connection& c = connections_.at(fd);
            if (c.at == Connection::At::Drain) drop(fd);
            else refuse(fd, c, Refusal::TooSlow);
        }
    }

    int listener_, stop_;
    Options options_;
    int epoll_ = -1;
    std::map<int, Connection> connections_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;
    // Shared by all connections: what a read leaves here is used up before the next recv, so
    // nothing may keep a view of it.
    char buffer_[65536];
};

}  // namespace

int serve(int listener, int stop, const Options& options) {
    Sink sink(listener, stop, options);
    return sink.run();
}

}  // namespace nod::sink
