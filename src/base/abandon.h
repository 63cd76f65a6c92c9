// Work that cannot be interrupted (the system's name resolver), run on a
// thread of its own so that the caller can stop waiting when its context
// ends. The thread owns its share of the state and ends by itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/context.h"

namespace nod {

// The work's result, or nothing when the context ended first (or no thread
// could be started).
template <class T>
std::optional<T> runAbandonable(const Ctx& ctx, std::function<T()> work) {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)] {
            T r = work();
            std::lock_guard lk(shared->mu);
            shared->result = std::move(r);
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    auto hook = ctx->onCancel([shared] {
        std::lock_guard lk(shared->mu);
        shared->cv.notify_all();
    });
    std::unique_lock lk(shared->mu);
    shared->cv.wait_until(lk, ctx->deadline(), [&] { return shared->result || ctx->cancelled(); });
    return shared->result;
}

}  // namespace nod
