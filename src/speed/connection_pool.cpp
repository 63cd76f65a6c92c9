#include "speed/connection_pool.h"

namespace nod {

ConnectionPool::ConnectionPool(Clock::duration idleLimit) : idle_(idleLimit) {
    watcher_ = std::thread([this] { watch(); });
}

ConnectionPool::~ConnectionPool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    watcher_.join();
}

std::shared_ptr<CurlShare> ConnectionPool::begin() {
    std::lock_guard lk(mu_);
    if (!share_) share_ = std::make_shared<CurlShare>();
    ++inFlight_;
    return share_;
}

void ConnectionPool::end() {
    {
        std::lock_guard lk(mu_);
        --inFlight_;
        lastUse_ = Clock::now();
    }
    cv_.notify_all();
}

void ConnectionPool::watch() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        if (!share_ || inFlight_ > 0) {
            cv_.wait(lk);
            continue;
        }
        auto due = lastUse_ + idle_;
        if (Clock::now() < due) {
            cv_.wait_until(lk, due);
            continue;
        }
        auto old = std::move(share_);
        lk.unlock();
        old.reset();  // closes the idle connections
        lk.lock();
    }
}

}  // namespace nod
