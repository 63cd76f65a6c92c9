/*
 * Tracks connections from add until their threads are joined. remove moves one from open_ to
 * ended_, and joinEnded or the destructor collects its thread; makeRoom and stopAll shut sockets
 * down, then wait on changed_ for remove to shrink open_.
 */
#include "service/connections.h"

namespace nod {

namespace {
void shutdown(Connection& c) {
    boost::system::error_code ec;
    c.sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}
}  // namespace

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
    std::vector<std::shared_ptr<Connection>> ended;
    {
        // Takes the list under the lock but joins outside it: a thread that still needs mu_ to
        // finish would otherwise never end.
        std::lock_guard lk(mu_);
        ended.swap(ended_);
    }
    for (auto& c : ended)
        if (c->thread.joinable()) c->thread.join();
}

void ConnectionSet::remove(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard lk(mu_);
        // Leaves open_ before the socket is closed, so makeRoom and stopAll, which walk open_
        // under mu_, do not touch a closing socket.
        open_.erase(c);
        ended_.push_back(c);
    }
    shutdown(*c);
    boost::system::error_code ec;
    c->sock.close(ec);
    changed_.notify_all();
}

void ConnectionSet::setState(Connection& c, ConnectionState state) {
    std::lock_guard lk(mu_);
    c.state = state;
    // makeRoom measures age from here, so every state change makes a connection young again.
    c.since = Clock::now();
}

ConnectionSet::Room ConnectionSet::makeRoom() {
    joinEnded();
    std::unique_lock lk(mu_);
    if (open_.size() < cap_) return Room::free;
    Connection* oldest = nullptr;
    for (const auto& c : open_)
        if (!c->evicted && c->state != ConnectionState::runningJob && (!oldest || c->since < oldest->since))
            oldest = c.get();
    if (!oldest) return Room::none;
    // Keeps a later call from choosing the same connection while it is still in open_.
    oldest->evicted = true;
    shutdown(*oldest);
    changed_.wait_for(lk, std::chrono::seconds(1), [&] { return open_.size() < cap_ || stopping_; });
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
