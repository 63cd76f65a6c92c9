/*
 * Builds a tree of contexts in which cancellation runs downwards through hooks. A derived context
 * registers a hook on its parent that cancels the child; cancel() sets the flag, wakes waitFor()
 * and runs the hooks one at a time. mu_ guards the flag, the hook list and the running hook's id,
 * which unregister() uses to wait for a hook in progress.
 */
#include "base/context.h"

#include <algorithm>

namespace nod {

Context::Context(Private, Ctx parent, Clock::time_point deadline) : parent_(std::move(parent)), deadline_(deadline) {}

Context::~Context() { parentHook_.release(); }

Ctx Context::background() { return std::make_shared<Context>(Private{}, nullptr, Clock::time_point::max()); }

Ctx Context::derive(const Ctx& parent, Clock::time_point deadline) {
    auto d = parent ? std::min(deadline, parent->deadline_) : deadline;
    auto c = std::make_shared<Context>(Private{}, parent, d);
    if (parent) {
        // Weak, because the child already owns its parent through parent_, and a strong reference
        // in the parent's hook would close a cycle.
        std::weak_ptr<Context> weak = c;
        c->parentHook_ = parent->onCancel([weak] {
            if (auto child = weak.lock()) child->cancel();
        });
    }
    return c;
}

Ctx Context::withCancel(const Ctx& parent) { return derive(parent, Clock::time_point::max()); }

Ctx Context::withTimeout(const Ctx& parent, Clock::duration timeout) {
    auto now = Clock::now();
    // Saturate instead of overflowing for very long time-outs.
    auto d = timeout >= Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
    return derive(parent, d);
}

// Hooks run in order of registration with mu_ released, so they may call back into this context. A
// second caller returns at once, even while hooks still run.
void Context::cancel() {
    std::unique_lock lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    cv_.notify_all();
    while (!hooks_.empty()) {
        auto [id, fn] = std::move(hooks_.front());
        hooks_.erase(hooks_.begin());
        runningId_ = id;
        runningOn_ = std::this_thread::get_id();
        lk.unlock();
        fn();
        lk.lock();
        runningId_ = 0;
        cv_.notify_all();
    }
}

bool Context::cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
}

Clock::duration Context::remaining() const {
    if (cancelled()) return Clock::duration::zero();
    auto now = Clock::now();
    return now >= deadline_ ? Clock::duration::zero() : deadline_ - now;
}

bool Context::waitFor(Clock::duration d) const {
    auto now = Clock::now();
    // Comparing d with the time left keeps now + d from overflowing: with 5 s left, a d of 10 s
    // waits until deadline_. A passed deadline leaves zero, so there is no wait.
    auto until = d >= deadline_ - std::min(now, deadline_) ? deadline_ : now + d;
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, until, [&] { return cancelled_; });
    return cancelled_ || Clock::now() >= deadline_;
}

Context::Hook Context::onCancel(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    if (cancelled_) {
        lk.unlock();
        fn();
        return {};
    }
    auto id = nextId_++;
    hooks_.emplace_back(id, std::move(fn));
    return Hook(shared_from_this(), id);
}

// A hook that drops its own registration is on the thread in runningOn_, so it does not wait for
// itself.
void Context::unregister(std::uint64_t id) {
    std::unique_lock lk(mu_);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](auto& h) { return h.first == id; });
    if (it != hooks_.end()) {
        hooks_.erase(it);
        return;
    }
    // The hook may be running right now on another thread: wait for it, so
    // that whatever it touches outlives it.
    cv_.wait(lk, [&] { return runningId_ != id || runningOn_ == std::this_thread::get_id(); });
}

Context::Hook::Hook(Hook&& o) noexcept : ctx_(std::move(o.ctx_)), id_(o.id_) { o.id_ = 0; }

Context::Hook& Context::Hook::operator=(Hook&& o) noexcept {
    if (this != &o) {
        release();
        ctx_ = std::move(o.ctx_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

Context::Hook::~Hook() { release(); }

void Context::Hook::release() {
    if (ctx_) ctx_->unregister(id_);
    ctx_.reset();
    id_ = 0;
}

}  // namespace nod
