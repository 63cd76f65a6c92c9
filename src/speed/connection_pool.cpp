/*
 * Lends transfers a common share and reusable multi handles, while a watcher thread discards both
 * after an idle spell. Each begin() needs one matching end(), because a count left above zero
 * keeps the watcher from ever dropping the share.
 */
#include "speed/connection_pool.h"

namespace nod {

ConnectionPool::ConnectionPool(Clock::duration idleLimit) : idle_(idleLimit) {
    watcher_ = std::thread([this] { watch(); });
}

namespace {
// Multi handles kept: the client runs one request at a time in a job, and
// the audit's at most a few at once.
constexpr std::size_t kKeptMultis = 4;
}  // namespace

ConnectionPool::~ConnectionPool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined before the cleanup below, since the watcher also takes handles out of multis_.
    watcher_.join();
    for (CURLM* m : multis_) curl_multi_cleanup(m);
}

CURLM* ConnectionPool::takeMulti() {
    {
        std::lock_guard lk(mu_);
        if (!multis_.empty()) {
            CURLM* m = multis_.back();
            multis_.pop_back();
            return m;
        }
    }
    return curl_multi_init();
}

void ConnectionPool::giveMulti(CURLM* multi) {
    {
        std::lock_guard lk(mu_);
        if (multis_.size() < kKeptMultis) {
            multis_.push_back(multi);
            return;
        }
    }
    curl_multi_cleanup(multi);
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

// With a 10 s limit and a last end at 100 s, it sleeps until 110 s; if another transfer ended at
// 107 s, it finds the new due time, 117 s, and sleeps again.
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
        auto multis = std::move(multis_);
        multis_.clear();
        // Closing happens unlocked, so a transfer starting meanwhile is not held up: begin() finds
        // share_ empty and makes a new one.
        lk.unlock();
        old.reset();  // closes the idle connections
        for (CURLM* m : multis) curl_multi_cleanup(m);
        lk.lock();
    }
}

}  // namespace nod
