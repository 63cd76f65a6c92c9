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

void ConnectionSet::remove(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard lk(mu_);
        open_.erase(c);
    }
    shutdown(*c);
    boost::system::error_code ec;
    c->sock.close(ec);
    changed_.notify_all();
}

void ConnectionSet::setState(Connection& c, ConnectionState state) {
    std::lock_guard lk(mu_);
    c.state = state;
    c.since = Clock::now();
}

ConnectionSet::Room ConnectionSet::makeRoom() {
    std::unique_lock lk(mu_);
    if (open_.size() < cap_) return Room::free;
    Connection* oldest = nullptr;
    for (const auto& c : open_)
        if (!c->evicted && c->state != ConnectionState::runningJob && (!oldest || c->since < oldest->since))
            oldest = c.get();
    if (!oldest) return Room::none;
    oldest->evicted = true;
    shutdown(*oldest);
    changed_.wait_for(lk, std::chrono::seconds(1), [&] { return open_.size() < cap_ || stopping_; });
    return Room::madeByEviction;
}

void ConnectionSet::stopAll(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    stopping_ = true;
    for (const auto& c : open_) shutdown(*c);
    changed_.wait_for(lk, limit, [&] { return open_.empty(); });
}

}  // namespace nod
