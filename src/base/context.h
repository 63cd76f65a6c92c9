// Cancellation contexts: a deadline plus a cancellation signal, passed to
// every operation that can wait.
//
// A derived context gets the earlier of its own deadline and its parent's,
// and is cancelled when its parent is. Deadlines are not enforced by a timer:
// every blocking operation waits at most until `deadline()`, and registers a
// hook with `onCancel` so that an explicit cancellation wakes it at once.
// `Scope` owns a derived context and cancels (releases) it when it leaves
// scope, on every path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nod {

using Clock = std::chrono::steady_clock;

class Context;
using Ctx = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
public:
    // The root: no deadline, never cancelled unless cancel() is called.
    static Ctx background();
    static Ctx withCancel(const Ctx& parent);
    static Ctx withTimeout(const Ctx& parent, Clock::duration timeout);

    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Cancels this context and every context derived from it. Idempotent.
    void cancel();

    bool cancelled() const;
    bool expired() const { return Clock::now() >= deadline_; }
    bool done() const { return cancelled() || expired(); }
    Clock::time_point deadline() const { return deadline_; }
    // Time left before the deadline, never negative; zero when done.
    Clock::duration remaining() const;

    // Sleeps until the context is done or `d` has passed; true when done.
    bool waitFor(Clock::duration d) const;

    // A registered hook runs once, on the thread that cancels, when the
    // context is cancelled (not when its deadline passes: waiters bound
    // their own waits by the deadline). If the context is already cancelled
    // the hook runs at once. Destroying the Hook unregisters it and waits
    // for a hook that is running to finish.
    class Hook {
    public:
        Hook() = default;
        Hook(Hook&& o) noexcept;
        Hook& operator=(Hook&& o) noexcept;
        ~Hook();
        void release();

    private:
        friend class Context;
        Hook(std::shared_ptr<Context> c, std::uint64_t id) : ctx_(std::move(c)), id_(id) {}
        std::shared_ptr<Context> ctx_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Hook onCancel(std::function<void()> fn);

private:
    struct Private {};

public:
    Context(Private, Ctx parent, Clock::time_point deadline);

private:
    static Ctx derive(const Ctx& parent, Clock::time_point deadline);
    void unregister(std::uint64_t id);

    Ctx parent_;
    Clock::time_point deadline_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
    std::uint64_t nextId_ = 1;
    std::uint64_t runningId_ = 0;
    std::thread::id runningOn_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
    Hook parentHook_;
};

// Owns a derived context and releases it when the scope ends.
class Scope {
public:
    explicit Scope(Ctx c) : ctx_(std::move(c)) {}
    ~Scope() { ctx_->cancel(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const Ctx& ctx() const { return ctx_; }

private:
    Ctx ctx_;
};

}  // namespace nod
