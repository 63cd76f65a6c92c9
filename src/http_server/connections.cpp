/*
 * Tracks open connections against a cap and joins the threads that served them. remove() moves a
 * connection from open_ to ended_, and joinEnded() later collects its thread. Eviction and
 * stopping merely shut the socket down, then wait on changed_ for the connection's own thread to
 * call remove().
 */
#include "http_server/connections.h"

#include "http_server/connection_socket.h"

namespace nod {

namespace {
void shutdown(Connection& c) {
    boost::system::error_code ec;
    c.socket->sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}
}  // namespace

std::optional<std::size_t> connectionToGiveWay(const std::vector<ConnectionStatus>& open) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < open.size(); ++i) {
        const auto& c = open[i];
        if (c.evicted || c.state == ConnectionState::runningJob) continue;
        if (!oldest || c.since < open[*oldest].since) oldest = i;
    }
    return oldest;
}

Connection::Connection(std::unique_ptr<ConnectionSocket> s) : socket(std::move(s)) {}
Connection::~Connection() = default;

void ConnectionSet::add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lk(mu_);
    open_.insert(c);
}

ConnectionSet::~ConnectionSet() {
    // The last owner of the server may be a connection's own thread, which
    // cannot join itself; every other ended thread is joined.
    for (auto& c : ended_) {
        if (!c->thread.joinable()) continue;
        if (c->thread.get_id() == std::this_thread::get_id()) c->thread.detach();
        else c->thread.join();
    }
}

void ConnectionSet::joinEnded() {
    // Taken out under the lock but joined without it, so other connections can still change state
    // or leave while a join blocks.
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard lk(mu_);
        ended.swap(ended_);
    }
    for (auto& c : ended)
        if (c->thread.joinable()) c->thread.join();
}

void ConnectionSet::remove(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard lk(mu_);
        open_.erase(c);
        // Keeps the connection alive until its thread is joined: destroying a std::thread that is
        // still joinable ends the program.
        ended_.push_back(c);
    }
    shutdown(*c);
    boost::system::error_code ec;
    c->socket->sock.close(ec);
    changed_.notify_all();
}

void ConnectionSet::setState(Connection& c, ConnectionState state) {
    std::lock_guard lk(mu_);
    c.status.state = state;
    // Restarts the clock even when the state is unchanged, which makes the connection younger for
    // eviction.
    c.status.since = Clock::now();
}

ConnectionSet::Room ConnectionSet::makeRoom() {
    joinEnded();
    std::unique_lock lk(mu_);
    if (open_.size() < cap_) return Room::free;
    std::vector<Connection*> conns;
    std::vector<ConnectionStatus> status;
    // Both vectors are filled in one pass, so the index chosen from `status` names the same
    // connection in `conns`.
    for (const auto& c : open_) {
        conns.push_back(c.get());
        status.push_back(c->status);
    }
    auto chosen = connectionToGiveWay(status);
    if (!chosen) return Room::none;
    Connection& oldest = *conns[*chosen];
    // If it has not left when the wait below runs out, the next call passes over it and picks
    // another.
    oldest.status.evicted = true;
    shutdown(oldest);
    // Waiting releases mu_, which remove() needs to take the evicted connection out.
    changed_.wait_for(lk, std::chrono::seconds(1), [&] { return open_.size() < cap_ || stopping_; });
    // joinEnded() locks mu_ itself, and the mutex is not recursive.
    lk.unlock();
    joinEnded();
    return Room::madeByEviction;
}

void ConnectionSet::stopAll(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    stopping_ = true;
    for (const auto& c : open_) shutdown(*c);
    changed_.wait_for(lk, limit, [&] { return open_.empty(); });
}

}  // namespace nod
